// What the client makes of answers a careless or hostile server sends: interim (1xx) answers
// before the final one, error texts of any length, tables past the row bound, and a call
// cancelled while its answer is still to come.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../support/loopback.h"
#include "remote/answer.h"
#include "remote/connection.h"
#include "remote/providerconnection.h"
#include "support/servers.h"
#include "wire/codec.h"

using nlohmann::json;

namespace {

const char* const kInterim = testnet::loopback(60);

bool has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

remote::Timeouts quick() {
    remote::Timeouts t;
    t.connect = std::chrono::milliseconds(1000);
    t.write = std::chrono::milliseconds(1000);
    t.read = std::chrono::milliseconds(1000);
    t.total = std::chrono::milliseconds(3000);
    return t;
}

void pointAt(remote::Connection& c) {
    c.setParam("HostName", kInterim);
    c.setParam("ServerConnection", "TsmModulo.GetConnectionTovePapa");
    c.setTimeouts(quick());
}

template <class E>
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<nothing raised>";
}

// Interim answers of the kinds servers and proxies send before a final one.
std::string interims(int how_many) {
    std::string out;
    for (int i = 0; i < how_many; ++i) {
        out += i % 2 == 0 ? "HTTP/1.1 103 Early Hints\r\nLink: </estilo.css>; rel=preload\r\n\r\n"
                          : "HTTP/1.1 100 Continue\r\n\r\n";
    }
    return out;
}

// Answers connect and every call on one kept-alive connection, each after interim answers: a
// call to /Eco/<n>/ gets ["n"], /Muchos/ a hundred and one interim answers, /Lento/ its answer
// after 1.5 s, /Error/<bytes>/ a 500 with an error text of that many bytes sent in blocks (so
// the server holds none of it), the catalogue dspFilas<rows> a table of that many rows.
void interimServer(testsupport::RawConnection& c) {
    std::string head, body;
    while (c.readRequest(head, body)) {
        const std::string line = head.substr(0, head.find("\r\n"));
        const std::string path = line.substr(line.find(' ') + 1);
        if (has(line, "Connect")) {
            if (!c.write(interims(2) +
                         testsupport::httpAnswer(
                             200, wire::resultEnvelope(json::array({1, "Raw", 2})),
                             "Pragma: " + wire::sessionPragma("R1", 1200000) + "\r\n"))) {
                return;
            }
        } else if (has(path, "/Eco/")) {
            const std::string n = path.substr(path.find("/Eco/") + 5);
            const std::string value = n.substr(0, n.find('/'));
            if (!c.write(interims(3) + testsupport::httpAnswer(
                                           200, wire::resultEnvelope(json::array({value}))))) {
                return;
            }
        } else if (has(path, "/Muchos/")) {
            c.write(interims(101) + testsupport::httpAnswer(200, "{\"result\":[]}"));
        } else if (has(path, "/Lento/")) {
            c.write(interims(1));
            if (!c.pause(std::chrono::milliseconds(1500)) ||
                !c.write(
                    testsupport::httpAnswer(200, wire::resultEnvelope(json::array({"tarde"}))))) {
                return;
            }
        } else if (has(path, "/Error/")) {
            const std::size_t bytes = std::stoul(path.substr(path.find("/Error/") + 7));
            const std::string start = "{\"error\":\"";
            const std::string end = "\"}";
            std::string answer =
                "HTTP/1.1 500 X\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(start.size() + bytes + end.size()) + "\r\n\r\n" + start;
            if (!c.write(answer)) {
                return;
            }
            const std::string block(64 * 1024, 'x');
            std::size_t sent = 0;
            while (sent < bytes) {
                const std::size_t n = std::min(block.size(), bytes - sent);
                if (!c.write(std::string_view(block).substr(0, n))) {
                    return;
                }
                sent += n;
            }
            c.write(end);
        } else if (has(path, "/dspFilas")) {
            const std::size_t rows = std::stoul(path.substr(path.find("/dspFilas") + 9));
            // One integer column: {"result":[2,{"table":[[...]],"ID":[0,1,...]}]}.
            std::string table =
                R"({"result":[2,{"table":[["ID",6,0,0,0,4,0,0,false,false,0,false,false]],"ID":[)";
            for (std::size_t i = 0; i < rows; ++i) {
                table += i == 0 ? "0" : ",0";
            }
            table += "]}]}";
            c.write(testsupport::httpAnswer(200, table));
        } else {
            return;
        }
    }
}

}  // namespace

// An interim answer says nothing about the request: the final one answers it, on the same
// connection, and every later answer still belongs to its own request.
TEST(Answers, InterimAnswersAreSkippedAndEachAnswerIsItsOwnRequests) {
    testsupport::RawServer server(kInterim, interimServer);
    remote::Connection c;
    pointAt(c);
    c.openAndWait();
    EXPECT_EQ(c.sessionId(), "R1");
    EXPECT_EQ(c.serverProduct(), "Raw");
    // Asked all at once: they go one at a time, in order.
    std::vector<std::string> got(5);
    int answered = 0;
    bool all = false;
    for (int i = 0; i < 5; ++i) {
        c.call("TsmModulo", "Eco", {std::to_string(i)}, std::nullopt,
               [&, i](const json& result, const std::exception_ptr& failure) {
                   got[static_cast<std::size_t>(i)] =
                       failure ? "falla" : result.at(0).get<std::string>();
                   all = ++answered == 5;
               });
    }
    ASSERT_TRUE(testsupport::waitUntil(all));
    EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(server.connections(), 1);
    // Interim answers count against the header's limits: a stream of them is refused.
    EXPECT_EQ(
        messageOf<remote::ConnectionError>([&] { c.callAndWait("TsmModulo", "Muchos", {}); }),
        std::string("La respuesta del servidor ") + kInterim + ":8080 trae más de 100 cabeceras");
    EXPECT_EQ(c.callAndWait("TsmModulo", "Eco", {"7"}), json::array({"7"}));
}

// A cancelled call never reports, and its late answer is not taken for the next call's.
TEST(Answers, ACancelledCallIsForgottenAndItsLateAnswerWithIt) {
    testsupport::RawServer server(kInterim, interimServer);
    remote::Connection c;
    pointAt(c);
    c.openAndWait();
    bool reported = false;
    const remote::Connection::CallHandle slow =
        c.call("TsmModulo", "Lento", {}, std::nullopt,
               [&](const json&, const std::exception_ptr&) { reported = true; });
    bool never = false;
    testsupport::waitUntil(never, std::chrono::milliseconds(300));
    EXPECT_TRUE(c.busy());
    slow->cancel();
    EXPECT_TRUE(slow->ended());
    EXPECT_EQ(c.callAndWait("TsmModulo", "Eco", {"8"}), json::array({"8"}));
    testsupport::waitUntil(never, std::chrono::milliseconds(1600));
    EXPECT_FALSE(reported);
    // The answer of the call cancelled went with its connection.
    EXPECT_EQ(server.connections(), 2);
}

// A server's error is shown, cut to a length a person reads, however long it was sent.
TEST(Answers, ErrorTextsAreCutToAReadableLength) {
    testsupport::RawServer server(kInterim, interimServer);
    remote::Connection c;
    pointAt(c);
    const std::string cut = std::string(remote::kMaxMessageChars, 'x') + "…";
    for (const std::size_t bytes : {std::size_t{20}, std::size_t{5000}, std::size_t{8} << 20}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(messageOf<wire::RemoteError>(
                      [&] { c.callAndWait("TsmModulo", "Error", {std::to_string(bytes)}); }),
                  bytes < remote::kMaxMessageChars ? std::string(bytes, 'x') : cut);
    }
    // Characters are cut whole.
    std::string spanish;
    for (std::size_t i = 0; i < remote::kMaxMessageChars + 5; ++i) {
        spanish += "ñ";
    }
    const std::string shown = remote::readableMessage(spanish);
    EXPECT_EQ(shown, spanish.substr(0, 2 * remote::kMaxMessageChars) + "…");
}

TEST(Answers, ACatalogueOfMoreRowsThanTheBoundIsRefusedByName) {
    testsupport::RawServer server(kInterim, interimServer);
    remote::Connection c;
    pointAt(c);
    c.setTimeouts(remote::Timeouts{});
    remote::ProviderConnection dsp(c);
    EXPECT_EQ(dsp.getRecordsAndWait("dspFilas" + std::to_string(remote::kMaxRows)).rows.size(),
              remote::kMaxRows);
    EXPECT_EQ(messageOf<wire::Error>([&] {
                  dsp.getRecordsAndWait("dspFilas" + std::to_string(remote::kMaxRows + 1));
              }),
              "el catálogo dspFilas" + std::to_string(remote::kMaxRows + 1) + " trae más de " +
                  std::to_string(remote::kMaxRows) + " filas");
}

TEST(Answers, TheLongestArrayIsFoundWithoutParsing) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"{}", 0},
        {"[]", 0},
        {"[1]", 1},
        {"[1, 2 ,3]", 3},
        {R"({"a":[1,2],"b":"[,,,,]"})", 2},
        {R"([{"x":1,"y":2,"z":3},[]])", 2},
        {R"([[1,2,3,4],[5]])", 4},
        {R"(["a\"]", "b"])", 2},
    };
    for (const auto& [text, longest] : cases) {
        EXPECT_EQ(remote::longestArray(text), longest) << text;
    }
}
