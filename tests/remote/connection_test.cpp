// The connection, the provider connection and the server method against servers of the test's
// own making: what goes on the wire, the session and its one reconnect, and every way the
// transport can fail.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../support/loopback.h"
#include "data/dataset.h"
#include "remote/catalogueprovider.h"
#include "remote/connection.h"
#include "remote/providerconnection.h"
#include "remote/servermethod.h"
#include "remote/servermethodprovider.h"
#include "support/servers.h"
#include "wire/codec.h"
#include "wire/methods.h"

using nlohmann::json;
using testsupport::HttpServer;

namespace {

const char* const kFake = testnet::loopback(30);
const char* const kNobody = testnet::loopback(31);
const char* const kSilent = testnet::loopback(32);
const char* const kRaw = testnet::loopback(43);

// Short bounds so the failure cases take a moment, not half a minute.
remote::Timeouts quick() {
    remote::Timeouts t;
    t.connect = std::chrono::milliseconds(1000);
    t.write = std::chrono::milliseconds(1000);
    t.read = std::chrono::milliseconds(500);
    t.total = std::chrono::milliseconds(1500);
    return t;
}

void pointAt(remote::Connection& c, const std::string& host) {
    c.setParam("HostName", host);
    c.setParam("ServerConnection", "TsmModulo.GetConnectionTovePapa");
    c.setTimeouts(quick());
}

// What the fake server saw.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> connectBodies;
    std::vector<httplib::Headers> connectHeaders;
    std::vector<std::string> paths;
    std::vector<std::string> pragmas;
    std::vector<std::string> bodies;
    int connects = 0;
};

// Answers the connect request with a fresh session id each time.
void serveConnect(httplib::Server& http, Seen& seen) {
    http.Post("/datasnap/rest/DSAdmin/\"Connect\"/",
              [&seen](const httplib::Request& req, httplib::Response& res) {
                  const std::lock_guard lock(seen.mutex);
                  seen.connectBodies.push_back(req.body);
                  seen.connectHeaders.push_back(req.headers);
                  const int n = ++seen.connects;
                  res.set_header("Pragma", wire::sessionPragma("S" + std::to_string(n), 1200000));
                  res.set_content(wire::resultEnvelope(json::array({1000 + n, "Fake", 2})),
                                  "application/json");
              });
}

void record(Seen& seen, const httplib::Request& req) {
    const std::lock_guard lock(seen.mutex);
    seen.paths.push_back(req.target);  // as sent, before decoding
    seen.pragmas.push_back(req.get_header_value("Pragma"));
    seen.bodies.push_back(req.body);
}

values::Row row(std::vector<values::Value> values) {
    values::Row r;
    r.values = std::move(values);
    return r;
}

values::Packet smallTable() {
    values::Packet p;
    values::FieldDef id;
    id.name = "ID";
    id.type = values::FieldType::Integer;
    values::FieldDef name;
    name.name = "NOMBRE";
    name.type = values::FieldType::String;
    name.size = 20;
    p.fields = {id, name};
    p.rows.push_back(row({std::int32_t{1}, std::string("uno")}));
    p.rows.push_back(row({std::int32_t{2}, std::string("dos")}));
    return p;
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

}  // namespace

TEST(Connection, StartsWithTheFixedSettingsOfTheDatasnapDriver) {
    remote::Connection c;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DriverName", "Datasnap"},
        {"HostName", "localhost"},
        {"Port", "8080"},
        {"CommunicationProtocol", "http"},
        {"DatasnapContext", "datasnap/"},
        {"Filters", "{}"},
        {"DSProxyHost", ""},
        {"DSProxyPort", "211"},
        {"DSAuthenticationScheme", ""},
        {"ServerConnection", ""}};
    ASSERT_EQ(c.params().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(c.params()[i].name, expected[i].first);
        EXPECT_EQ(c.params()[i].value, expected[i].second);
    }
    // Names are matched without regard to case; an unknown setting is added at the end.
    c.setParam("hostname", "servidor");
    EXPECT_EQ(c.param("HOSTNAME"), "servidor");
    c.setParam("BufferKBSize", "32");
    EXPECT_EQ(c.params().back().name, "BufferKBSize");
    EXPECT_FALSE(c.connected());
}

TEST(Connection, ConnectSendsEverySettingAndLaterCallsCarryTheSession) {
    Seen seen;
    HttpServer server(kFake);
    serveConnect(server.http(), seen);
    server.http().Get(R"(/datasnap/rest/TsmModulo/Eco/(.*))", [&](const httplib::Request& req,
                                                                  httplib::Response& res) {
        record(seen, req);
        res.set_content(wire::resultEnvelope(json::array({"hola"})), "application/json");
    });
    server.start();

    remote::Connection c;
    pointAt(c, kFake);
    c.setParam("ServerConnection", "TsmModulo.GetConnectiontovepapa");
    c.openAndWait();
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.connectionHandle(), 1001);
    EXPECT_EQ(c.serverProduct(), "Fake");
    EXPECT_EQ(c.sessionId(), "S1");

    ASSERT_EQ(seen.connectBodies.size(), 1u);
    const json body = json::parse(seen.connectBodies[0]);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.size(), c.params().size());
    for (const auto& p : c.params()) {
        EXPECT_EQ(body.value(p.name, "<missing>"), p.value) << p.name;
    }
    // The edition goes as typed, in letter case too.
    EXPECT_EQ(body["ServerConnection"], "TsmModulo.GetConnectiontovepapa");
    EXPECT_EQ(body["HostName"], kFake);
    const auto& headers = seen.connectHeaders[0];
    EXPECT_EQ(headers.find("Accept")->second, "application/json");
    EXPECT_EQ(headers.find("Content-Type")->second, "text/plain;charset=UTF-8");
    EXPECT_EQ(headers.count("Pragma"), 0u);

    const json result = c.callAndWait("TsmModulo", "Eco", {"a b", "", "ñ/x"});
    EXPECT_EQ(result, json::array({"hola"}));
    ASSERT_EQ(seen.paths.size(), 1u);
    EXPECT_EQ(seen.paths[0], "/datasnap/rest/TsmModulo/Eco/a%20b//%C3%B1%2Fx/");
    EXPECT_EQ(seen.pragmas[0], "dssession=S1");
    // Opening an open connection connects nothing more.
    c.openAndWait();
    EXPECT_EQ(seen.connects, 1);
}

TEST(Connection, CloseEndsTheSessionOnTheServer) {
    Seen seen;
    HttpServer server(kFake);
    serveConnect(server.http(), seen);
    server.http().Get(
        "/datasnap/rest/CloseSession/", [&](const httplib::Request& req, httplib::Response& res) {
            record(seen, req);
            res.set_content(wire::resultEnvelope(json::array({true})), "application/json");
        });
    server.start();
    remote::Connection c;
    pointAt(c, kFake);
    c.openAndWait();
    c.closeAndWait();
    EXPECT_FALSE(c.connected());
    ASSERT_EQ(seen.paths.size(), 1u);
    EXPECT_EQ(seen.pragmas[0], "dssession=S1");
    EXPECT_TRUE(c.sessionId().empty());
}

TEST(Connection, AnExpiredSessionIsRenewedOnceAndTheCallRepeated) {
    Seen seen;
    HttpServer server(kFake);
    serveConnect(server.http(), seen);
    std::atomic<int> refusals{1};
    server.http().Get(R"(/datasnap/rest/TsmModulo/Plan/)", [&](const httplib::Request& req,
                                                               httplib::Response& res) {
        record(seen, req);
        if (refusals > 0) {
            --refusals;
            res.status = 403;
            res.set_content(wire::sessionExpiredEnvelope("Sesión caducada"), "application/json");
            return;
        }
        res.set_content(wire::resultEnvelope(json::array({"ok"})), "application/json");
    });
    server.start();

    remote::Connection c;
    pointAt(c, kFake);
    c.openAndWait();
    EXPECT_EQ(c.callAndWait("TsmModulo", "Plan", {}), json::array({"ok"}));
    EXPECT_EQ(seen.connects, 2);
    EXPECT_EQ(c.sessionsOpened(), 2);
    EXPECT_EQ(c.sessionId(), "S2");
    ASSERT_EQ(seen.pragmas.size(), 2u);
    EXPECT_EQ(seen.pragmas[0], "dssession=S1");
    EXPECT_EQ(seen.pragmas[1], "dssession=S2");

    // Refused again after the reconnect: the refusal is raised, and nothing more is tried.
    refusals = 2;
    EXPECT_EQ(messageOf<wire::SessionExpired>([&] { c.callAndWait("TsmModulo", "Plan", {}); }),
              "Sesión caducada");
    EXPECT_EQ(seen.connects, 3);
    EXPECT_EQ(seen.pragmas.size(), 4u);
}

TEST(Connection, TransportFailuresSayWhatHappened) {
    const auto started = std::chrono::steady_clock::now();
    {
        remote::Connection c;
        pointAt(c, kNobody);
        EXPECT_EQ(messageOf<remote::ConnectionError>([&] { c.openAndWait(); }),
                  std::string("No se pudo establecer la conexión con ") + kNobody + ":8080");
        EXPECT_FALSE(c.connected());
    }
    {
        testsupport::SilentListener silent(kSilent);
        remote::Connection c;
        pointAt(c, kSilent);
        EXPECT_EQ(messageOf<remote::ConnectionError>([&] { c.openAndWait(); }),
                  std::string("El servidor ") + kSilent + ":8080 no respondió en 0.5 s");
    }
    // Both bounded by the short timeouts rather than hanging.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(Connection, BadAnswersAndBadAnswersToConnect) {
    Seen seen;
    HttpServer server(kFake);
    std::atomic<int> mode{0};
    server.http().Post("/datasnap/rest/DSAdmin/\"Connect\"/", [&](const httplib::Request&,
                                                                  httplib::Response& res) {
        switch (mode.load()) {
            case 0:  // no session
                res.set_content(wire::resultEnvelope(json::array({1, "Fake", 2})),
                                "application/json");
                break;
            case 1:  // refused, with the server's reason
                res.status = 500;
                res.set_content(wire::errorEnvelope("Edición desconocida: ToveMango"),
                                "application/json");
                break;
            case 2:  // not the protocol at all
                res.status = 200;
                res.set_content("<html>proxy</html>", "text/html");
                break;
            default:  // no handle
                res.set_header("Pragma", wire::sessionPragma("S", 1000));
                res.set_content(wire::resultEnvelope(json::array({"x"})), "application/json");
        }
    });
    server.start();
    remote::Connection c;
    pointAt(c, kFake);
    EXPECT_EQ(messageOf<wire::Error>([&] { c.openAndWait(); }),
              "Respuesta no válida del protocolo: el servidor no abrió una sesión");
    mode = 1;
    EXPECT_EQ(messageOf<wire::RemoteError>([&] { c.openAndWait(); }),
              "Edición desconocida: ToveMango");
    mode = 2;
    EXPECT_EQ(messageOf<wire::Error>([&] { c.openAndWait(); }),
              "el servidor no respondió con JSON (estado HTTP 200)");
    mode = 3;
    EXPECT_EQ(messageOf<wire::Error>([&] { c.openAndWait(); }),
              "Respuesta no válida del protocolo: la conexión no devolvió su identificador");
    EXPECT_FALSE(c.connected());

    remote::Connection settings;
    pointAt(settings, kFake);
    settings.setParam("Port", "80x");
    EXPECT_EQ(messageOf<remote::ConnectionError>([&] { settings.openAndWait(); }),
              "Puerto no válido: 80x");
    settings.setParam("Port", "8080");
    settings.setParam("CommunicationProtocol", "tcp/ip");
    EXPECT_EQ(messageOf<remote::ConnectionError>([&] { settings.openAndWait(); }),
              "Protocolo de comunicación no admitido: tcp/ip");
}

TEST(Connection, AnswersCutShortOversizedOrTrickledAreRefused) {
    Seen seen;
    HttpServer server(kFake);
    serveConnect(server.http(), seen);
    server.http().Get("/datasnap/rest/TsmModulo/Cortado/",
                      [](const httplib::Request&, httplib::Response& res) {
                          // Promises 1,000 bytes, sends a few and drops the connection.
                          res.set_content_provider(1000, "application/json",
                                                   [](size_t, size_t, httplib::DataSink& sink) {
                                                       sink.write("{\"result\":[", 11);
                                                       return false;
                                                   });
                      });
    server.http().Get("/datasnap/rest/TsmModulo/Enorme/", [](const httplib::Request&,
                                                             httplib::Response& res) {
        const std::size_t size = remote::Connection::kMaxAnswerBytes + 1024 * 1024;
        res.set_content_provider(
            size, "application/json", [](size_t offset, size_t length, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, ' ');
                (void)offset;
                return sink.write(block.data(), std::min(length, block.size()));
            });
    });
    server.http().Get(
        "/datasnap/rest/TsmModulo/Goteo/", [](const httplib::Request&, httplib::Response& res) {
            // One byte every 100 ms: never silent for long, never done.
            res.set_content_provider(
                100000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return sink.write(" ", 1);
                });
        });
    server.start();
    remote::Connection c;
    pointAt(c, kFake);
    const std::string where = std::string(kFake) + ":8080";
    EXPECT_EQ(
        messageOf<remote::ConnectionError>([&] { c.callAndWait("TsmModulo", "Cortado", {}); }),
        "Se perdió la conexión con el servidor " + where);
    {
        // The whole limit has to arrive before it is exceeded: give it time to.
        remote::Connection big;
        pointAt(big, kFake);
        remote::Timeouts t = quick();
        t.total = std::chrono::seconds(60);
        big.setTimeouts(t);
        EXPECT_EQ(
            messageOf<remote::ConnectionError>([&] { big.callAndWait("TsmModulo", "Enorme", {}); }),
            "La respuesta del servidor " + where + " supera el límite de 64 MiB");
    }
    EXPECT_EQ(messageOf<remote::ConnectionError>([&] { c.callAndWait("TsmModulo", "Goteo", {}); }),
              "El servidor " + where + " no terminó de responder en 1.5 s");
}

namespace {

bool has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Whether the hostile server holds the end of the session (else it answers it at once).
std::atomic<bool> g_holdTheClose{false};

// A hostile server: it answers connect as the protocol says, then each request as its path asks.
void hostile(testsupport::RawConnection& c) {
    using std::chrono::milliseconds;
    std::string head, body;
    while (c.readRequest(head, body)) {
        const std::string line = head.substr(0, head.find("\r\n"));
        if (has(line, "Connect")) {
            if (!c.write(testsupport::httpAnswer(
                    200, wire::resultEnvelope(json::array({1, "Raw", 2})),
                    "Pragma: " + wire::sessionPragma("R1", 1200000) + "\r\n"))) {
                return;
            }
            continue;
        }
        const std::string ok = "Content-Length: 17\r\n\r\n{\"result\":[\"ok\"]}";
        if (has(line, "/Lento/")) {
            // One header line every 200 ms: never silent for long, done only after 8 s.
            c.write("HTTP/1.1 200 OK\r\n");
            for (int i = 0; i < 40; ++i) {
                if (!c.pause(milliseconds(200)) ||
                    !c.write("X-Espera: " + std::to_string(i) + "\r\n")) {
                    return;
                }
            }
            c.write(ok);
        } else if (has(line, "/Inundacion/")) {
            // Three million header lines, as fast as the client takes them.
            c.write("HTTP/1.1 200 OK\r\n");
            std::string block;
            for (int i = 0; i < 1000; ++i) {
                block += "X-Relleno: abcdefgh\r\n";
            }
            for (int i = 0; i < 3000; ++i) {
                if (!c.write(block)) {
                    return;
                }
            }
            c.write(ok);
        } else if (has(line, "/Largas/")) {
            // Few lines, many bytes.
            std::string answer = "HTTP/1.1 200 OK\r\n";
            for (int i = 0; i < 40; ++i) {
                answer += "X-Relleno: " + std::string(1000, 'a') + "\r\n";
            }
            c.write(answer + ok);
        } else if (has(line, "/CloseSession/") && g_holdTheClose) {
            // Holds the end of the session: a header line every 300 ms for 10 s.
            c.write("HTTP/1.1 200 OK\r\n");
            for (int i = 0; i < 33 && c.pause(milliseconds(300)); ++i) {
                if (!c.write("X-Espera: 1\r\n")) {
                    return;
                }
            }
            return;
        } else {
            // Answers, then closes the kept-alive connection without saying so.
            c.write("HTTP/1.1 200 OK\r\n" + ok);
            return;
        }
    }
}

}  // namespace

// A server that keeps a call (or the program's exit) waiting with a trickle of header lines, or
// floods the header, is cut off by the bounds of the whole call and of the header.
TEST(Connection, HostileAnswerHeadersAreBoundedInTimeAndMemory) {
    testsupport::RawServer server(kRaw, hostile);
    const std::string where = std::string(kRaw) + ":8080";
    struct Case {
        const char* method;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"Lento", "El servidor " + where + " no terminó de responder en 1.5 s"},
        {"Inundacion", "La respuesta del servidor " + where + " trae más de 100 cabeceras"},
        {"Largas",
         "Las cabeceras de la respuesta del servidor " + where + " superan el límite de 32 KiB"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.method);
        remote::Connection c;
        pointAt(c, kRaw);
        remote::Timeouts t = quick();
        t.read = std::chrono::milliseconds(1000);
        c.setTimeouts(t);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(messageOf<remote::ConnectionError>(
                      [&] { c.callAndWait("TsmModulo", test.method, {}); }),
                  test.message);
        // Well before the server would have finished.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    {
        // Ending the session at exit waits a moment at most, whatever the call timeouts are.
        remote::Connection c;
        c.setParam("HostName", kRaw);
        c.setParam("ServerConnection", "TsmModulo.GetConnectionTovePapa");
        c.openAndWait();
        g_holdTheClose = true;
        const auto started = std::chrono::steady_clock::now();
        c.closeAndWait();
        g_holdTheClose = false;
        EXPECT_LT(std::chrono::steady_clock::now() - started,
                  remote::Connection::kCloseWithin + std::chrono::seconds(2));
        EXPECT_FALSE(c.connected());
    }
}

// A kept-alive connection that the server closed without a word is opened again, and the call
// goes through.
TEST(Connection, AConnectionTheServerClosedIsOpenedAgain) {
    testsupport::RawServer server(kRaw, hostile);
    remote::Connection c;
    pointAt(c, kRaw);
    for (int i = 0; i < 3; ++i) {
        try {
            EXPECT_EQ(c.callAndWait("TsmModulo", "Eco", {}), json::array({"ok"}));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "call " << i << ": " << e.what();
        }
    }
    // The connect and the first call on one connection, then one for each later call.
    EXPECT_EQ(server.connections(), 3);
}

TEST(ProviderConnection, FetchesACatalogueAndAppliesADelta) {
    Seen seen;
    HttpServer server(kFake);
    serveConnect(server.http(), seen);
    server.http().Get(
        R"(/datasnap/rest/TsmModulo/AS_GetRecords/(.*))",
        [&](const httplib::Request& req, httplib::Response& res) {
            record(seen, req);
            res.set_content(wire::resultEnvelope(json::array({2, wire::encodeTable(smallTable())})),
                            "application/json");
        });
    server.http().Post(R"(/datasnap/rest/TsmModulo/"AS_ApplyUpdates"/(.*))",
                       [&](const httplib::Request& req, httplib::Response& res) {
                           record(seen, req);
                           values::RejectedRow r;
                           r.path = {0};
                           r.kind = values::RowState::Modified;
                           r.message = "Sin permiso";
                           r.skipped = true;
                           res.set_content(
                               wire::resultEnvelope(json::array({1, wire::encodeRejected({r})})),
                               "application/json");
                       });
    server.start();
    remote::Connection c;
    pointAt(c, kFake);
    remote::ProviderConnection dsp(c);
    EXPECT_EQ(dsp.serverClassName(), "TsmModulo");
    remote::CatalogueProvider provider(dsp, "dspSuelos");

    data::Dataset ds("cdsPrueba");
    ds.setProvider(&provider);
    ds.open();
    EXPECT_EQ(ds.recordCount(), 2);
    EXPECT_EQ(ds.fieldByName("NOMBRE").asString(), std::string("uno"));
    EXPECT_EQ(seen.paths.at(0), "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/1/");

    values::Packet delta = smallTable();
    delta.rows.resize(1);
    delta.rows[0].state = values::RowState::Modified;
    delta.rows[0].original = delta.rows[0].values;
    const values::ApplyResult result = provider.applyUpdates(delta, 0);
    EXPECT_EQ(seen.paths.at(1), "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/0/");
    EXPECT_EQ(json::parse(seen.bodies.at(1)), wire::encodeDelta(delta));
    EXPECT_EQ(result.errorCount, 1);
    ASSERT_EQ(result.rejected.size(), 1u);
    EXPECT_EQ(result.rejected[0].message, "Sin permiso");
    EXPECT_TRUE(result.rejected[0].skipped);
}

TEST(ServerMethod, SendsInputsAsPathSegmentsAndReturnsTheTable) {
    Seen seen;
    HttpServer server(kFake);
    serveConnect(server.http(), seen);
    server.http().Get(R"(/datasnap/rest/TsmModulo/GetPlan/(.*))", [&](const httplib::Request& req,
                                                                      httplib::Response& res) {
        record(seen, req);
        res.set_content(wire::resultEnvelope(json::array({wire::encodeTable(smallTable())})),
                        "application/json");
    });
    server.start();
    remote::Connection c;
    pointAt(c, kFake);
    remote::ServerMethod ssm(c);
    ssm.declare(wire::getPlanMethod());
    auto& p = ssm.params();
    p.paramByName("idTipo").setAsString("{A1B2}");
    p.paramByName("idEstacion").setAsString("76805");
    p.paramByName("FechaSiembra").setAsDateTime(45356.0);  // 2024-03-05
    p.paramByName("ha").setAsFloat(0.14056000000000002);

    const values::Packet rows = ssm.executeAndWait();
    EXPECT_EQ(rows.rows.size(), 2u);
    // A null input travels as an empty segment; the result parameter is not sent.
    EXPECT_EQ(seen.paths.at(0),
              "/datasnap/rest/TsmModulo/GetPlan/%7BA1B2%7D/76805/2024-03-05%2000%3A00%3A00.000/"
              "0.14056000000000002//");

    // The plan dataset's provider copies its parameters by name, in any letter case.
    data::Dataset plan("cdsPredicciones");
    plan.params().createParam(values::ParamType::WideString, "IDTIPO",
                              values::ParamDirection::Input);
    plan.params().createParam(values::ParamType::Double, "humedad", values::ParamDirection::Input);
    plan.params().paramByName("idtipo").setAsString("T-9");
    plan.params().paramByName("humedad").setAsFloat(50);
    remote::ServerMethodProvider dspPlan(ssm);
    bool delivered = false;
    dspPlan.fetch(plan.params(),
                  [&](const values::Packet& rows, const std::exception_ptr& failure) {
                      EXPECT_FALSE(failure);
                      plan.openWith(rows);
                      delivered = true;
                  });
    // Later, never inside the request.
    EXPECT_FALSE(delivered);
    testsupport::waitUntil(delivered);
    EXPECT_EQ(plan.recordCount(), 2);
    EXPECT_EQ(seen.paths.at(1),
              "/datasnap/rest/TsmModulo/GetPlan/T-9/76805/2024-03-05%2000%3A00%3A00.000/"
              "0.14056000000000002/50/");

    data::Dataset other("cdsOtro");
    other.params().createParam(values::ParamType::WideString, "idCultivo",
                               values::ParamDirection::Input);
    EXPECT_EQ(messageOf<values::DatabaseError>([&] {
                  dspPlan.fetch(other.params(),
                                [](const values::Packet&, const std::exception_ptr&) {});
              }),
              "Parameter 'idCultivo' not found");

    ssm.setCommandText("GetPlan");
    EXPECT_EQ(messageOf<wire::Error>([&] { ssm.executeAndWait(); }),
              "El método de servidor \"GetPlan\" no tiene la forma Clase.Método");
    bool refused = false;
    ssm.execute([&](const values::Packet&, const std::exception_ptr& failure) {
        EXPECT_EQ(messageOf<wire::Error>([&] { std::rethrow_exception(failure); }),
                  "El método de servidor \"GetPlan\" no tiene la forma Clase.Método");
        refused = true;
    });
    testsupport::waitUntil(refused);
}
