// The server against a hostile peer on the network: bodies that inflate or never end, header
// floods, conflicting framing, malformed credentials, secrets aimed at the log, connect floods,
// password guessing, and HTTPS. Raw sockets send exactly the bytes an attacker would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

#include "server/store/catalog.h"
#include "support.h"
#include "wire/codec.h"

namespace {

using namespace testsupport;

// Base64 as RFC 4648 writes it (with padding): credentials built byte for byte, malformed ones too.
std::string b64(const std::string& raw) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < raw.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, raw.size() - i);
        unsigned v = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            v = (v << 8) | (k < n ? static_cast<unsigned char>(raw[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return out;
}

// Sends the bytes (stopping quietly when the server has closed), then reads until the server
// closes or a read times out.
std::string talk(int port, const std::string& bytes, bool readToEnd = true) {
    const int fd = openRawSocket(port, 10);
    EXPECT_GE(fd, 0);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n =
            rawSend(fd, bytes.data() + sent, std::min<std::size_t>(65536, bytes.size() - sent));
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string got;
    char buf[8192];
    for (;;) {
        const long n = rawRecv(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
        if (!readToEnd && got.find("\r\n\r\n") != std::string::npos) {
            break;
        }
    }
    rawClose(fd);
    return got;
}

int statusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string post(const std::string& path, const std::string& headers, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
}

ServerOptions withEditor() {
    ServerOptions o;
    o.editorName = "ana";
    o.editorPassword = "clave-de-ana";
    return o;
}

const std::string kConnect = "/datasnap/rest/DSAdmin/%22Connect%22/";

std::string settings() {
    return connectSettings("ToveGranos", 8080).dump();
}

TEST(Hostile, RequestBodiesAreCappedWhateverTheirFraming) {
    LiveServer srv;
    const int port = srv.port();
    const std::string big(2 << 20, ' ');
    std::string chunked;
    for (int i = 0; i < 40; ++i) {
        chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";  // 64 KiB each, 2.5 MiB
    }
    chunked += "0\r\n\r\n";
    const std::string gzipBomb("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"gzip body", post(kConnect, "Content-Encoding: gzip\r\nContent-Length: 10\r\n", gzipBomb),
         415},
        {"brotli body",
         post(kConnect, "Content-Encoding: br\r\nContent-Length: 4\r\n", "\x1b\xff\xff\x7f"), 415},
        {"chunked body of 2.5 MiB", post(kConnect, "Transfer-Encoding: chunked\r\n", chunked), 413},
        {"one chunk announced over the limit",
         post(kConnect, "Transfer-Encoding: chunked\r\n", "200000\r\n" + big), 413},
        {"Content-Length over the limit", post(kConnect, "Content-Length: 2097152\r\n", big), 413},
        {"two different Content-Length",
         post(kConnect, "Content-Length: 2\r\nContent-Length: 3\r\n", "{}x"), 400},
        {"Content-Length beside chunked",
         post(kConnect, "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400},
        // Without framing a request has no body: what follows is read as the next request.
        {"unframed body", post(kConnect, "", big), 400},
    };
    for (const auto& c : cases) {
        const std::string answer = talk(port, c.request);
        EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer.substr(0, 300);
        EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << c.what;
    }
    const std::string plain =
        talk(port, post(kConnect,
                        "Content-Encoding: identity\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(settings().size()) + "\r\n",
                        settings()));
    EXPECT_EQ(statusOf(plain), 200) << plain.substr(0, 300);
    // A chunked body within the limit is read whole.
    const std::string s = settings();
    char size[16];
    std::snprintf(size, sizeof size, "%zx", s.size());
    const std::string inChunks =
        talk(port, post(kConnect, "Transfer-Encoding: chunked\r\nConnection: close\r\n",
                        std::string(size) + "\r\n" + s + "\r\n0\r\n\r\n"));
    EXPECT_EQ(statusOf(inChunks), 200) << inChunks.substr(0, 300);
}

TEST(Hostile, HeaderFloodsAreRefusedAndTheConnectionClosed) {
    LiveServer srv;
    std::string many = "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 150; ++i) {
        many += "X-" + std::to_string(i) + ": a\r\n";
    }
    std::string huge = "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 300000; ++i) {
        huge += "a:b\r\n";  // 1.5 MB of tiny headers: refused once the header bytes pass the cap
    }
    for (const std::string& req : {many + "\r\n", huge + "\r\n"}) {
        const std::string answer = talk(srv.port(), req);
        EXPECT_EQ(statusOf(answer), 431) << answer.substr(0, 300);
    }
    // 100 headers are still fine.
    std::string fine = "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 98; ++i) {
        fine += "X-" + std::to_string(i) + ": a\r\n";
    }
    const std::string answer = talk(srv.port(), fine + "Connection: close\r\n\r\n");
    EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 300);
}

TEST(Hostile, CredentialsAndPragmaHeadersAreReadTheWayClientsWriteThem) {
    LiveServer srv(withEditor());
    auto c = srv.client();
    const auto basic = [](const std::string& scheme, const std::string& userPass) {
        return httplib::Headers{{"Authorization", scheme + " " + b64(userPass)}};
    };
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"padding only", {{"Authorization", "Basic ===="}}, 401},
        {"not base64", {{"Authorization", "Basic ***"}}, 401},
        {"no colon", {{"Authorization", "Basic " + b64("ana")}}, 401},
        {"lower-case scheme", basic("basic", "ana:clave-de-ana"), 200},
        {"upper-case scheme", basic("BASIC", "ana:clave-de-ana"), 200},
    };
    for (const auto& k : cases) {
        const Answer a = send(*c, "POST", kConnect, settings(), k.headers);
        EXPECT_EQ(a.status, k.status) << k.what << ": " << a.raw;
        EXPECT_TRUE(a.body.contains(k.status == 200 ? "result" : "error")) << k.what << a.raw;
    }
    // Every Pragma line is read: the session may come after a no-cache.
    const std::string s = connect(*c, "ToveGranos", srv.port());
    const std::string raw =
        talk(srv.port(),
             "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\nHost: x\r\n"
             "Pragma: no-cache\r\nPragma: dssession=" +
                 s + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(raw), 200) << raw;
    const Answer records = send(*c, "GET", "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/1/",
                                {}, {{"Pragma", "no-cache"}, {"Pragma", "dssession=" + s}});
    EXPECT_EQ(records.status, 200) << records.raw.substr(0, 200);

    // Credentials over plain HTTP from another machine are refused before they are checked;
    // over TLS, or from this machine, they are accepted.
    server::Request r;
    r.method = "POST";
    r.target = kConnect;
    r.authorization = "Basic " + b64("ana:clave-de-ana");
    r.body = settings();
    r.peer = "192.0.2.7";
    const server::Response remote = srv.service().handle(r);
    EXPECT_EQ(remote.status, 401);
    EXPECT_NE(remote.body.find("HTTPS"), std::string::npos) << remote.body;
    r.secure = true;
    EXPECT_EQ(srv.service().handle(r).status, 200);
    r.secure = false;
    r.loopback = true;
    EXPECT_EQ(srv.service().handle(r).status, 200);
}

TEST(Hostile, PasswordGuessingIsSlowedPerAddressAndPerEditor) {
    LiveServer srv(withEditor());
    auto c = srv.client();
    const httplib::Headers wrong{{"Authorization", "Basic " + b64("ana:adivina")}};
    const httplib::Headers right{{"Authorization", "Basic " + b64("ana:clave-de-ana")}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(send(*c, "POST", kConnect, settings(), wrong).status, 401);
    }
    const Answer blocked = send(*c, "POST", kConnect, settings(), right);
    EXPECT_EQ(blocked.status, 429) << blocked.raw;
    EXPECT_NE(blocked.raw.find("espere"), std::string::npos) << blocked.raw;
    // A read-only connect is not held up.
    EXPECT_EQ(send(*c, "POST", kConnect, settings()).status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(send(*c, "POST", kConnect, settings(), right).status, 200);
}

// The log is written by a thread of its own, in batches: every line still comes, in the order of
// the answers, past the size at which a batch is written at once.
TEST(Hostile, TheLogHasEveryLineInTheOrderOfTheAnswers) {
    LiveServer srv;
    auto c = srv.client();
    constexpr int kRequests = 1500;  // some 90 KB of lines
    for (int i = 0; i < kRequests; ++i) {
        const auto r = c->Get("/datasnap/rest/SinClase/" + std::to_string(i));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 404);
    }
    const std::string last = "/SinClase/" + std::to_string(kRequests - 1) + " 404";
    std::string log;
    for (int i = 0; i < 500 && (log = srv.log()).find(last) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::size_t at = 0;
    for (int i = 0; i < kRequests; ++i) {
        const auto p = log.find("GET /datasnap/rest/SinClase/" + std::to_string(i) + " 404", at);
        ASSERT_NE(p, std::string::npos) << "line " << i << " missing or out of order";
        at = p;
    }
}

TEST(Hostile, TheLogHoldsNoHeaderValueEvenFromMalformedRequests) {
    LiveServer srv;
    const std::string secret = "CAFEBABE0123456789SECRETO";
    const std::string creds = b64("ana:" + secret);
    talk(srv.port(), "GARBAGE\r\nPragma: dssession=" + secret + "\r\nAuthorization:Basic " + creds +
                         "\r\n\r\n");
    talk(srv.port(),
         "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\n"
         "Authorization:Basic " +
             creds + "\r\nPragma: dssession=" + secret + "\r\nX-Other: " + secret +
             "\r\nConnection: close\r\n\r\n");
    talk(srv.port(), "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\nBad Header: " +
                         secret + "\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string log = srv.log();
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(log.find(creds), std::string::npos) << log;
    EXPECT_NE(log.find("petición HTTP mal formada 400"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /datasnap/rest/DSAdmin/GetPlatformName/ 200"), std::string::npos)
        << log;
}

TEST(Hostile, AConnectFloodLeavesSessionsInUseAlone) {
    ServerOptions o = withEditor();
    o.maxSessions = 200;
    LiveServer srv(o);
    auto c = srv.client();
    const std::string reader = connect(*c, "ToveGranos", srv.port());
    const std::string editor = connect(*c, "ToveGranos", srv.port(),
                                       {{"Authorization", "Basic " + b64("ana:clave-de-ana")}});
    const std::string path = "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/0/";
    ASSERT_EQ(send(*c, "GET", path, {}, sessionHeader(reader)).status, 200);
    // Ten times the store's size in anonymous connects, on fresh and kept-alive connections.
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        const Answer a = send(*c, "POST", kConnect, settings());
        refused += a.status == 200 ? 0 : 1;
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(send(*c, "GET", path, {}, sessionHeader(reader)).status, 200);
    EXPECT_EQ(send(*c, "GET", path, {}, sessionHeader(editor)).status, 200);
}

// Requests whose framing the server cannot trust, and methods it does not implement: each
// refused with the status RFC 9110 and 9112 give, and nothing after it run as a request.
TEST(Hostile, FramingAndMethodsAreReadAsTheRfcsSay) {
    LiveServer srv;
    const int port = srv.port();
    const std::string plain = "/datasnap/rest/DSAdmin/GetPlatformName/";
    // What a lenient proxy would pass on as the body, and this server must never run.
    const std::string smuggled = "GET " + plain + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string len = std::to_string(smuggled.size());
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"coding not ending in chunked", post(kConnect, "Transfer-Encoding: gzip\r\n", smuggled),
         400},
        {"chunked, identity", post(kConnect, "Transfer-Encoding: chunked, identity\r\n", smuggled),
         400},
        {"chunked ,gzip", post(kConnect, "Transfer-Encoding: chunked ,gzip\r\n", smuggled), 400},
        {"chunked named twice",
         post(kConnect, "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
              "0\r\n\r\n" + smuggled),
         400},
        {"a coding before chunked",
         post(kConnect, "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n" + smuggled), 501},
        {"two equal Content-Length",
         post(kConnect, "Content-Length: " + len + "\r\nContent-Length: " + len + "\r\n", smuggled),
         400},
        {"lower-case method", "get " + plain + " HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled, 501},
        {"unknown method", "BREW " + plain + " HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled, 501},
        {"PATCH",
         "PATCH " + plain + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + len + "\r\n\r\n" +
             smuggled,
         501},
        {"absolute-form target",
         "GET http://127.0.0.1:" + std::to_string(port) + plain +
             " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         200},
    };
    for (const auto& c : cases) {
        const std::string answer = talk(port, c.request);
        EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer.substr(0, 300);
        // One answer only: the bytes after a refused request were never read as another.
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << c.what << ": " << answer;
        if (c.status != 200) {
            EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
        }
    }
    // HEAD answers GET's header, its length included, without the body.
    const std::string head =
        talk(port, "HEAD " + plain + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(head), 200) << head;
    EXPECT_NE(head.find("Content-Length: 20\r\n"), std::string::npos)
        << head;  // {"result":["Linux"]}
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

// CPU this process spent, seconds (the in-process server's threads included).
double processCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// A 1 MB delta that cost seconds to decode (thousands of columns, a hundred thousand keys), and
// one of 145,000 rows whose answer was 18 times its size: an anonymous session never gets them
// read, and an editor gets a short refusal in milliseconds.
TEST(Hostile, DeltasAreCheckedForRightsAndSizeBeforeTheyCost) {
    LiveServer srv(withEditor());
    auto c = srv.client();
    const std::string reader = connect(*c, "ToveGranos", srv.port());
    const std::string editor = connect(*c, "ToveGranos", srv.port(),
                                       {{"Authorization", "Basic " + b64("ana:clave-de-ana")}});
    std::string wide = R"({"table":[["RowState",6,1,0,0,0,0,0,false,false,0,false,false])";
    for (int i = 0; i < 6000; ++i) {
        wide += R"(,["C)" + std::to_string(i) + R"(",6,1,0,0,0,0,0,true,false,0,false,false])";
    }
    wide += R"(],"RowState":[])";
    for (int i = 0; i < 6000; ++i) {
        wide += ",\"C" + std::to_string(i) + "\":[]";
    }
    wide += R"(,"keys":[)";
    for (int i = 0; i < 100000; ++i) {
        wide += i == 0 ? "\"C1\"" : ",\"C1\"";
    }
    wide += "]}";
    std::string tall = R"({"table":[["RowState",6,1,0,0,0,0,0,false,false,0,false,false],)"
                       R"(["ID_SUELO",1,2,0,0,38,0,0,false,false,0,false,false]],"RowState":[1)";
    std::string ids = "null";
    for (int i = 1; i < 145000; ++i) {
        tall += ",1";
        ids += ",null";
    }
    tall += R"(],"ID_SUELO":[)" + ids + "]}";
    ASSERT_LT(wide.size(), 1u << 20);
    ASSERT_LT(tall.size(), 1u << 20);
    const std::string path = "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/-1/";
    struct Case {
        const char* what;
        const std::string* body;
        const std::string* session;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"wide, anonymous", &wide, &reader, 403, "sólo lectura"},
        {"tall, anonymous", &tall, &reader, 403, "sólo lectura"},
        {"wide, editor", &wide, &editor, 400, "6001 columnas"},
        {"tall, editor", &tall, &editor, 400, "más de 5000 filas"},
    };
    for (const auto& k : cases) {
        const double before = processCpuSeconds();
        const Answer a = send(*c, "POST", path, *k.body, sessionHeader(*k.session));
        const double cpu = processCpuSeconds() - before;
        std::printf("%s: %d, %zu bytes of answer, %.0f ms of CPU (client and server)\n", k.what,
                    a.status, a.raw.size(), cpu * 1000);
        EXPECT_EQ(a.status, k.status) << k.what << ": " << a.raw.substr(0, 300);
        EXPECT_NE(a.body.value("error", "").find(k.message), std::string::npos)
            << k.what << ": " << a.raw.substr(0, 300);
        EXPECT_LT(a.raw.size(), 1000u) << k.what;
        // Generous: the decoder before this took 4.7 s for the wide one in an optimised build.
        EXPECT_LT(cpu, 1.5) << k.what;
    }
}

// Only connects with credentials go to the password pool; its queue is bounded, and what waited
// there past its connection's deadline is dropped, never run.
TEST(Hostile, CredentialWorkIsBoundedAndDroppedOnceItsConnectionIsGone) {
    ServerOptions o = withEditor();
    o.http.requestDeadlineMs = 150;
    o.http.credentialQueueMax = 6;
    LiveServer srv(o);
    // An unknown name costs a full derivation (as long as a real editor's), by design.
    const std::string slow =
        post(kConnect,
             "Authorization: Basic " + b64("nadie:adivina") +
                 "\r\nConnection: close\r\nContent-Length: " + std::to_string(settings().size()) +
                 "\r\n",
             settings());
    std::vector<int> fds;
    for (int i = 0; i < 20; ++i) {
        fds.push_back(openRawSocket(srv.port(), 10));
        ASSERT_GE(fds.back(), 0);
        ASSERT_EQ(rawSend(fds.back(), slow.data(), slow.size()), static_cast<long>(slow.size()));
    }
    // Credentials on any other call are not looked at, and it is answered on its loop.
    const std::string other =
        talk(srv.port(),
             "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\nHost: x\r\n"
             "Authorization: Basic " +
                 b64("ana:clave-de-ana") + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(other), 200) << other;
    std::map<int, int> statuses;
    for (const int fd : fds) {
        std::string got;
        char buf[4096];
        for (long n; (n = rawRecv(fd, buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
        }
        rawClose(fd);
        ++statuses[statusOf(got)];
    }
    std::string seen;
    for (const auto& [status, n] : statuses) {
        seen += std::to_string(status) + ": " + std::to_string(n) + "; ";
    }
    // 503 beyond the queue's bound at once; of the six let in, those whose deadline passed in
    // the queue (or, on a loaded machine, before it) closed without an answer and never ran.
    EXPECT_GE(statuses[503], 20 - 6) << seen;
    EXPECT_GE(srv.http().droppedWork() + static_cast<std::size_t>(statuses[0]), 1u) << seen;
    EXPECT_EQ(statuses[401] + statuses[0] + statuses[503], 20) << seen;

    // A client that gives up and closes takes its queued work with it, long before the deadline.
    ServerOptions patient = withEditor();
    patient.http.credentialQueueMax = 6;
    LiveServer again(patient);
    for (int i = 0; i < 6; ++i) {
        const int fd = openRawSocket(again.port(), 10);
        ASSERT_GE(fd, 0);
        rawSend(fd, slow.data(), slow.size());
        rawClose(fd);
    }
    for (int i = 0; i < 200 && again.http().droppedWork() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Two threads derive; of the others, those still queued when their peer closed are dropped.
    EXPECT_GE(again.http().droppedWork(), 3u);
}

// Bodies held while they arrive have a budget of their own: beyond it, 503 and close, and the
// server serves on.
TEST(Hostile, BufferedBodiesHaveABudget) {
    ServerOptions o;
    o.http.bufferBudget = 4u << 20;
    o.http.requestDeadlineMs = 1500;
    LiveServer srv(o);
    const std::string start = "POST " + kConnect +
                              " HTTP/1.1\r\nHost: x\r\nContent-Length: 1048575\r\n\r\n" +
                              std::string(1000, ' ');
    std::vector<int> fds;
    for (int i = 0; i < 10; ++i) {
        fds.push_back(openRawSocket(srv.port(), 5));
        ASSERT_GE(fds.back(), 0);
        rawSend(fds.back(), start.data(), start.size());
    }
    int busy = 0;
    for (const int fd : fds) {
        char buf[512];
        const long n = rawRecv(fd, buf, sizeof buf - 1);
        if (n > 0) {
            buf[n] = '\0';
            busy += statusOf(buf) == 503 ? 1 : 0;
        }
        rawClose(fd);
    }
    EXPECT_GE(busy, 6);  // four fit in 4 MiB
    auto c = srv.client();
    EXPECT_FALSE(connect(*c, "ToveGranos", srv.port()).empty());
}

// An editor's right is checked against the editors file on every write, and a closed signed
// session stays closed on every server that shares the store, a restarted one too.
TEST(Hostile, WritesNeedTheEditorAsTheFileHasThemAndAnOpenSession) {
    ServerOptions o = withEditor();
    o.signingKey = std::string(40, 'k');
    auto a = std::make_unique<LiveServer>(o);
    auto c = a->client();
    const httplib::Headers creds{{"Authorization", "Basic " + b64("ana:clave-de-ana")}};
    const std::string path = "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/-1/";
    values::Packet none;  // the soils' columns, no row: a write that changes nothing
    none.fields = server::fieldDefs(*server::findProvider("dspSuelos")->master);
    const std::string empty = wire::encodeDelta(none).dump();
    const auto write = [&](httplib::Client& on, const std::string& session) {
        return send(on, "POST", path, empty, sessionHeader(session));
    };
    const std::string first = connect(*c, "ToveGranos", a->port(), creds);
    const std::string second = connect(*c, "ToveGranos", a->port(), creds);
    ASSERT_EQ(write(*c, first).status, 200);

    // Closed on this server: refused by another on the same store, as by a restarted one.
    ASSERT_EQ(send(*c, "GET", "/datasnap/rest/CloseSession/", {}, sessionHeader(first)).status,
              200);
    ServerOptions same = o;
    same.dbPath = a->dbPath();
    same.editorsFrom = a->editorsFile();
    LiveServer b(same);
    auto cb = b.client();
    const Answer closed = write(*cb, first);
    EXPECT_EQ(closed.status, 403) << closed.raw;
    EXPECT_TRUE(closed.body.contains("SessionExpired")) << closed.raw;
    EXPECT_EQ(write(*cb, second).status, 200);

    // The editor removed from the file: no write with any old token, on any server.
    writeFile(a->editorsFile(), "");
    writeFile(b.editorsFile(), "");
    for (httplib::Client* on : {c.get(), cb.get()}) {
        const Answer gone = write(*on, second);
        EXPECT_EQ(gone.status, 403) << gone.raw;
        EXPECT_NE(gone.body.value("error", "").find("ya no figura"), std::string::npos) << gone.raw;
    }
    // Added again with another password: the old token still writes nothing, a new login does.
    server::EditorList::addToFile(a->editorsFile(), "ana", "otra-clave", 1000);
    EXPECT_EQ(write(*c, second).status, 403);
    const std::string fresh =
        connect(*c, "ToveGranos", a->port(), {{"Authorization", "Basic " + b64("ana:otra-clave")}});
    EXPECT_EQ(write(*c, fresh).status, 200);
}

#if TOVENAL_TLS

// A throwaway certificate for 127.0.0.1, made with the openssl command.
struct Certificate {
    std::string cert, key;
    bool made = false;
};

Certificate makeCertificate(const TempDir& dir) {
    Certificate c{dir.file("cert.pem"), dir.file("key.pem")};
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        c.key + " -out " + c.cert + " >/dev/null 2>&1";
    c.made = std::system(cmd.c_str()) == 0;
    return c;
}

TEST(Hostile, HttpsServesPlansAndTellsPlainClientsWhatIsWrong) {
    TempDir dir;
    const Certificate cert = makeCertificate(dir);
    if (!cert.made) {
        GTEST_SKIP() << "openssl command missing: HTTPS not tested";
    }
    ServerOptions o;
    o.http.tlsCertFile = cert.cert;
    o.http.tlsKeyFile = cert.key;
    o.editorName = "ana";
    o.editorPassword = "clave-de-ana";
    LiveServer srv(o);
    ASSERT_TRUE(srv.http().tls());
    httplib::Client tls("https://127.0.0.1:" + std::to_string(srv.port()));
    tls.set_ca_cert_path(cert.cert.c_str());
    tls.enable_server_certificate_verification(true);
    tls.set_read_timeout(20, 0);
    const std::string s = connect(tls, "ToveGranos", srv.port(),
                                  {{"Authorization", "Basic " + b64("ana:clave-de-ana")}});
    const std::string maize =
        typeId(*srv.db().acquire(), "Grano ciclo intermedio", "Gravedad", "ToveGranos");
    const Answer plan =
        send(tls, "GET", planPath(maize, "76577", "2024-04-01 00:00:00.000", "0.14", "60"), {},
             sessionHeader(s));
    EXPECT_EQ(plan.status, 200) << plan.raw.substr(0, 200);

    // Plain HTTP on the HTTPS port: a plain answer saying so, at once.
    const std::string plain =
        talk(srv.port(), "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(statusOf(plain), 400) << plain;
    EXPECT_NE(plain.find("HTTPS"), std::string::npos) << plain;
    // TLS older than 1.2 is refused.
    const std::string old =
        "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(srv.port()) +
        " -tls1_1 >/dev/null 2>&1";
    EXPECT_NE(std::system(old.c_str()), 0);
    const std::string log = srv.log();
    EXPECT_EQ(log.find("BEGIN"), std::string::npos);

    // Files that are not a certificate and its key stop the server at start, naming the file.
    writeFile(dir.file("roto.pem"), "no es un certificado\n");
    server::HttpOptions bad;
    bad.tlsCertFile = dir.file("roto.pem");
    bad.tlsKeyFile = cert.key;
    try {
        server::HttpServer broken(srv.service(), bad, nullptr);
        ADD_FAILURE() << "a broken certificate was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("roto.pem"), std::string::npos) << e.what();
    }
}

#else

TEST(Hostile, HttpsServesPlansAndTellsPlainClientsWhatIsWrong) {
    GTEST_SKIP() << "this server is built without OpenSSL (docs/WINDOWS.md): it has no HTTPS";
}

#endif

}  // namespace
