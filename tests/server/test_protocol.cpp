// The protocol through the real HTTP stack on loopback: connect, sessions, catalogues, plans and
// the error statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "formats/formats.h"
#include "server/store/catalog.h"
#include "support.h"
#include "wire/codec.h"

namespace {

using namespace testsupport;
using nlohmann::json;

TEST(Connect, EveryEditionWithTheClientsSettingsOpensASession) {
    LiveServer srv;
    auto c = srv.client();
    const std::vector<std::pair<std::string, std::string>> editions{
        {"ToveGranos", "Tovenal Granos"},
        {"tovenogal", "Tovenal Nogal"},
        {"TOVEPAPA", "Tovenal Papa"},
        {"ToveCana", "Tovenal Caña"}};
    std::set<std::string> ids;
    for (const auto& [edition, product] : editions) {
        const Answer a = send(*c, "POST", "/datasnap/rest/DSAdmin/%22Connect%22/",
                              connectSettings(edition, srv.port()).dump());
        ASSERT_EQ(a.status, 200) << a.raw;
        ASSERT_EQ(a.body["result"].size(), 3u);
        EXPECT_TRUE(a.body["result"][0].is_number_integer());
        EXPECT_EQ(a.body["result"][1], product);
        EXPECT_EQ(a.body["result"][2], 2);
        // dssession=<32 upper-case hex digits>,dssessionexpires=1200000
        ASSERT_EQ(a.pragma.size(), 10u + 32u + 25u) << a.pragma;
        EXPECT_EQ(a.pragma.substr(0, 10), "dssession=");
        EXPECT_EQ(a.pragma.substr(42), ",dssessionexpires=1200000");
        const std::string id = a.pragma.substr(10, 32);
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 4u);
}

TEST(Connect, RefusesMissingOrUnknownEditionsAndMalformedSettings) {
    LiveServer srv;
    auto c = srv.client();
    json noSetting = connectSettings("ToveGranos", srv.port());
    noSetting.erase("ServerConnection");
    json wrongPrefix = connectSettings("ToveGranos", srv.port());
    wrongPrefix["ServerConnection"] = "TsmOtro.GetConnectionToveGranos";
    json number = connectSettings("ToveGranos", srv.port());
    number["Port"] = 8080;
    const std::vector<std::tuple<std::string, int, std::string>> cases{
        {noSetting.dump(), 500, "ServerConnection"},
        {connectSettings("ToveArroz", srv.port()).dump(), 500, "ToveArroz"},
        {connectSettings("", srv.port()).dump(), 500, "edición \"\""},
        {wrongPrefix.dump(), 500, "TsmModulo.GetConnection"},
        {number.dump(), 400, "Port"},
        {"[\"ServerConnection\"]", 400, "objeto JSON"},
        {"{\"ServerConnection\":", 400, "no es JSON"},
        {"", 400, "Falta el cuerpo"},
    };
    for (const auto& [body, status, message] : cases) {
        const Answer a = send(*c, "POST", "/datasnap/rest/DSAdmin/%22Connect%22/", body);
        EXPECT_EQ(a.status, status) << body;
        ASSERT_TRUE(a.body.contains("error")) << a.raw;
        EXPECT_NE(a.body["error"].get<std::string>().find(message), std::string::npos) << a.raw;
        EXPECT_TRUE(a.pragma.empty());
    }
}

// The client's view of a catalogue: decoded by the shared codec.
values::Packet fetch(httplib::Client& c, const std::string& session, const std::string& provider) {
    const Answer a = send(c, "GET", "/datasnap/rest/TsmModulo/AS_GetRecords/" + provider + "/-1/1/",
                          {}, sessionHeader(session));
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["result"].size(), 2u);
    const values::Packet p = wire::decodeTable(a.body["result"][1]);
    EXPECT_EQ(a.body["result"][0], p.rows.size());
    return p;
}

void sameDefs(const std::vector<values::FieldDef>& got, const std::vector<values::FieldDef>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].type, want[i].type) << want[i].name;
        EXPECT_EQ(got[i].size, want[i].size) << want[i].name;
        EXPECT_EQ(got[i].required, want[i].required) << want[i].name;
        EXPECT_EQ(got[i].key, want[i].key) << want[i].name;
        sameDefs(got[i].children, want[i].children);
    }
}

std::size_t detailRows(const values::Packet& p) {
    std::size_t n = 0;
    for (const auto& r : p.rows) {
        n += std::get<std::shared_ptr<values::Packet>>(r.values.back())->rows.size();
    }
    return n;
}

TEST(Catalogues, EachProviderWithItsNestingAsTheClientDecodesIt) {
    LiveServer srv;
    auto c = srv.client();
    const std::string granos = connect(*c, "ToveGranos", srv.port());
    for (const auto& p : server::providers()) {
        const values::Packet got = fetch(*c, granos, p.name);
        sameDefs(got.fields, server::fieldDefs(*p.master));
        EXPECT_FALSE(got.rows.empty()) << p.name;
    }
    EXPECT_EQ(detailRows(fetch(*c, granos, "dspEstado")), 19u);
    EXPECT_EQ(detailRows(fetch(*c, granos, "dspSistemas")), 10u);
    const values::Packet crops = fetch(*c, granos, "dspCultivo");
    EXPECT_EQ(crops.rows.size(), 4u);
    // The catalogue follows the session's edition.
    const std::string cana = connect(*c, "ToveCana", srv.port());
    const values::Packet cane = fetch(*c, cana, "dspCultivo");
    ASSERT_EQ(cane.rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(cane.rows[0].values[1]), "Caña de azúcar");
    EXPECT_EQ(detailRows(cane), 6u);  // plant cane, ratoon and later ratoons, on two systems
    // Count limits the master rows.
    const Answer two = send(*c, "GET", "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/2/1/", {},
                            sessionHeader(granos));
    EXPECT_EQ(two.body["result"][0], 2);
}

TEST(Plan, GetPlanAnswersTheCalendarTable) {
    LiveServer srv;
    auto c = srv.client();
    const std::string s = connect(*c, "ToveGranos", srv.port());
    const std::string maize =
        typeId(*srv.db().acquire(), "Grano ciclo intermedio", "Aspersión", "ToveGranos");
    const Answer a =
        send(*c, "GET", planPath(maize, "76577", "2025-03-01 00:00:00.000", "0.14056", "100"), {},
             sessionHeader(s));
    ASSERT_EQ(a.status, 200) << a.raw;
    ASSERT_EQ(a.body["result"].size(), 1u);
    const json& t = a.body["result"][0];
    ASSERT_EQ(t["table"].size(), 7u);  // the calendar's six columns and its weather
    for (const auto& m : t["table"]) {
        EXPECT_EQ(m[8], false) << m;  // every column is required
    }
    const values::Packet p = wire::decodeTable(t);
    ASSERT_FALSE(p.rows.empty());
    for (const auto& d : t["FECHA_RIEGO"]) {
        const std::string text = d.get<std::string>();
        EXPECT_EQ(text.size(), 23u) << text;
        EXPECT_EQ(text.substr(10), " 00:00:00.000") << text;  // midnight
    }
    // The answer renews the session.
    EXPECT_NE(a.pragma.find("dssession=" + s), std::string::npos);
}

// A request on an event loop never waits for the store: on PostgreSQL (a round trip per call)
// the catalogues go off the loops, and so does a plan until its generation and its station's
// weather are in memory; on SQLite a read stays on its loop. The answers are the same either way.
TEST(Routes, WhatWouldWaitOnTheStoreRunsOffTheLoops) {
    using Work = server::Service::Work;
    LiveServer srv;
    auto c = srv.client();
    const std::string s = connect(*c, "ToveGranos", srv.port());
    const std::string maize =
        typeId(*srv.db().acquire(), "Grano ciclo intermedio", "Aspersión", "ToveGranos");
    const auto placeOf = [&](const std::string& target) {
        server::Request r;
        r.method = "GET";
        r.target = target;
        r.pragma = "dssession=" + s;
        return srv.service().placeOf(r);
    };
    const std::string torreon = planPath(maize, "76577", "2025-03-01 00:00:00.000", "0.1", "60");
    const std::string other = planPath(maize, "76423", "2025-03-01 00:00:00.000", "0.1", "60");
    const std::string records = "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/0/";
    const bool remote = onPostgres();
    const Work store = remote ? Work::Heavy : Work::Inline;
    EXPECT_EQ(placeOf("/datasnap/rest/DSAdmin/GetPlatformName/"), Work::Inline);
    EXPECT_EQ(placeOf(records), store);
    EXPECT_EQ(placeOf(torreon), store);  // nothing in memory yet
    ASSERT_EQ(send(*c, "GET", torreon, {}, sessionHeader(s)).status, 200);
    EXPECT_EQ(placeOf(torreon), Work::Inline);  // its station's weather is there now
    EXPECT_EQ(placeOf(other), store);
    EXPECT_EQ(placeOf(planPath(maize, "76577x", "2025-03-01 00:00:00.000", "0.1", "60")), store);
    if (remote) {
        // A write starts a new generation: the next plan reads the catalogue again, off the loops.
        {
            auto db = srv.db().acquire();
            db->exec("UPDATE ESTACION SET NOMBRE = NOMBRE WHERE ID_ESTACION = 76577");
        }
        EXPECT_EQ(placeOf(torreon), Work::Heavy);
        // The store's notice of that write comes a moment later and starts one more generation,
        // which the next plan reads in turn: back on its loop once a plan has read the last one.
        bool inline_ = false;
        for (int i = 0; i < 100 && !inline_; ++i) {
            const Answer a = send(*c, "GET", torreon, {}, sessionHeader(s));
            ASSERT_EQ(a.status, 200) << a.raw;
            inline_ = placeOf(torreon) == Work::Inline;
            if (!inline_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        EXPECT_TRUE(inline_);
    }
    // Closing a session is a write only where the store records closed signed sessions.
    server::Request close;
    close.method = "GET";
    close.target = "/datasnap/rest/CloseSession/";
    EXPECT_EQ(srv.service().placeOf(close), Work::Inline);
    ServerOptions signedTokens;
    signedTokens.signingKey = std::string(32, 'k');
    LiveServer recorded(signedTokens);
    EXPECT_EQ(recorded.service().placeOf(close), Work::Heavy);
}

TEST(Sessions, IdleSessionsExpireAndEveryCallRenewsThem) {
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    ServerOptions o;
    o.sessionIdle = std::chrono::milliseconds(1000);
    o.clock = [now] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
    };
    LiveServer srv(o);
    auto c = srv.client();
    const std::string s = connect(*c, "TovePapa", srv.port());
    const std::string path = "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/1/";
    for (int i = 0; i < 5; ++i) {
        *now += 900;  // each call comes before the idle time runs out
        EXPECT_EQ(send(*c, "GET", path, {}, sessionHeader(s)).status, 200) << i;
    }
    *now += 1000;
    const Answer gone = send(*c, "GET", path, {}, sessionHeader(s));
    EXPECT_EQ(gone.status, 403);
    ASSERT_TRUE(gone.body.contains("SessionExpired")) << gone.raw;
    EXPECT_NE(gone.body["SessionExpired"].get<std::string>().find("caducó"), std::string::npos);
    // Unknown, missing and malformed sessions are refused the same way.
    for (const auto& h :
         std::vector<httplib::Headers>{sessionHeader("0123456789ABCDEF0123456789ABCDEF"),
                                       {},
                                       {{"Pragma", "dssession="}},
                                       sessionHeader("' OR '1'='1")}) {
        const Answer a = send(*c, "GET", path, {}, h);
        EXPECT_EQ(a.status, 403);
        EXPECT_TRUE(a.body.contains("SessionExpired"));
    }
}

// Whole catalogues are answered from memory until the database changes: a write by another
// process on the file shows in the next fetch after it.
TEST(Catalogues, AFetchShowsWhatAnotherWriterChanged) {
    LiveServer srv;
    auto c = srv.client();
    const std::string s = connect(*c, "TovePapa", srv.port());
    const std::string path = "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/1/";
    const Answer before = send(*c, "GET", path, {}, sessionHeader(s));
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(send(*c, "GET", path, {}, sessionHeader(s)).raw, before.raw);  // the same text
    {
        server::Connection other(srv.dbPath(), false);
        other.exec(
            "UPDATE SUELO SET NOMBRE = 'Suelo cambiado' WHERE ID_SUELO = "
            "(SELECT MIN(ID_SUELO) FROM SUELO)");
    }
    Answer after;
    for (int i = 0; i < 200; ++i) {  // another writer's commit shows within milliseconds
        after = send(*c, "GET", path, {}, sessionHeader(s));
        if (after.raw.find("Suelo cambiado") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(after.status, 200);
    EXPECT_NE(after.raw.find("Suelo cambiado"), std::string::npos) << after.raw.substr(0, 300);
}

TEST(Sessions, CloseSessionEndsIt) {
    LiveServer srv;
    auto c = srv.client();
    const std::string s = connect(*c, "ToveNogal", srv.port());
    EXPECT_EQ(send(*c, "GET", "/datasnap/rest/CloseSession/", {}, sessionHeader(s)).status, 200);
    EXPECT_EQ(send(*c, "GET", "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/1/", {},
                   sessionHeader(s))
                  .status,
              403);
    EXPECT_EQ(send(*c, "GET", "/datasnap/rest/CloseSession/", {}, sessionHeader(s)).status, 403);
}

TEST(Errors, EachStatusWithItsMessage) {
    LiveServer srv;
    auto c = srv.client();
    const std::string s = connect(*c, "ToveGranos", srv.port());
    const auto h = sessionHeader(s);
    const std::string big(1024 * 1024 + 1, ' ');
    const std::vector<std::tuple<std::string, std::string, std::string, int, std::string>> cases{
        {"POST", "/datasnap/rest/DSAdmin/%22Connect%22/", "{nope", 400, "no es JSON"},
        {"GET", "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/todos/1/", "", 400, "Count"},
        {"GET", "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/", "", 400, "3 parámetros"},
        {"GET", "/datasnap/rest/TsmOtro/GetPlan/", "", 404, "Clase desconocida: TsmOtro"},
        {"GET", "/datasnap/rest/TsmModulo/GetPlanes/", "", 404, "TsmModulo.GetPlanes"},
        {"GET", "/datasnap/rest/TsmModulo/AS_GetRecords/dspNada/-1/1/", "", 404, "dspNada"},
        {"GET", "/otra/cosa/", "", 404, "Ruta desconocida"},
        {"POST", "/datasnap/rest/TsmModulo/AS_ApplyUpdates/dspSuelos/0/", "{}", 404,
         "%22AS_ApplyUpdates%22"},
        {"POST", "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/0/", big, 413, "límite"},
        {"GET",
         planPath("{00000000-0000-0000-0000-000000000000}", "76577", "2025-01-01 00:00:00.000",
                  "0.1", "50"),
         "", 500, "No existe el tipo"},
    };
    for (const auto& [method, path, body, status, message] : cases) {
        const Answer a = send(*c, method, path, body, h);
        EXPECT_EQ(a.status, status) << method << " " << path.substr(0, 80);
        ASSERT_TRUE(a.body.is_object() && a.body.contains("error")) << a.raw.substr(0, 200);
        EXPECT_NE(a.body["error"].get<std::string>().find(message), std::string::npos)
            << a.raw.substr(0, 300);
    }
    // A trivial method needs no session.
    EXPECT_EQ(send(*c, "GET", "/datasnap/rest/DSAdmin/GetPlatformName/").status, 200);
}

// Clients spell the class and method names either way: each spelling reaches the same method and
// gets the same answer.
TEST(Routes, ClassAndMethodNamesMatchWithoutCase) {
    LiveServer srv;
    auto c = srv.client();
    const auto h = sessionHeader(connect(*c, "ToveGranos", srv.port()));
    const std::vector<std::pair<std::string, std::string>> spellings{
        {"/datasnap/rest/DSAdmin/GetPlatformName/", "/datasnap/rest/dsadmin/GETPLATFORMNAME/"},
        {"/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/1/",
         "/datasnap/rest/TSMMODULO/as_getrecords/dspSuelos/-1/1/"},
        {"/datasnap/rest/TsmModulo/GetEscenarios/", "/datasnap/rest/tsmmodulo/getescenarios/"},
    };
    for (const auto& [canonical, other] : spellings) {
        const Answer a = send(*c, "GET", canonical, {}, h);
        const Answer b = send(*c, "GET", other, {}, h);
        EXPECT_EQ(a.status, 200) << canonical << ": " << a.raw.substr(0, 200);
        EXPECT_EQ(b.status, a.status) << other;
        EXPECT_EQ(b.raw, a.raw) << other;
    }
}

TEST(Editors, OnlyAnEditorSessionWritesCatalogues) {
    ServerOptions o;
    o.editorName = "ana";
    o.editorPassword = "s3creto:con dos puntos";
    LiveServer srv(o);
    auto c = srv.client();
    auto basic = [](const std::string& user, const std::string& password) {
        return httplib::make_basic_authentication_header(user, password).second;
    };
    const std::string editor =
        connect(*c, "ToveGranos", srv.port(), {{"Authorization", basic("ana", o.editorPassword)}});
    const std::string reader = connect(*c, "ToveGranos", srv.port());

    values::Packet d;
    d.fields = server::fieldDefs(*server::findProvider("dspSuelos")->master);
    values::Row row;
    row.state = values::RowState::Inserted;
    row.values = {std::string("{C0FFEE00-0000-4000-8000-000000000001}"),
                  30.0,
                  30.0,
                  std::string("Migajón 日本"),  // beyond any 8-bit code page
                  1.5,
                  1.3};
    d.rows.push_back(row);
    const std::string body = wire::encodeDelta(d).dump();
    const std::string path = "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/0/";

    // A reader's delta is refused whole, before it is read: the message says why.
    const Answer denied = send(*c, "POST", path, body, sessionHeader(reader));
    ASSERT_EQ(denied.status, 403) << denied.raw;
    EXPECT_NE(denied.body.value("error", "").find("sólo lectura"), std::string::npos) << denied.raw;
    EXPECT_FALSE(denied.body.contains("SessionExpired"));
    EXPECT_EQ(fetch(*c, reader, "dspSuelos").rows.size(), 12u);

    const Answer applied =
        send(*c, "POST", path, "{\"_parameters\":[" + body + "]}", sessionHeader(editor));
    ASSERT_EQ(applied.status, 200) << applied.raw;
    EXPECT_EQ(applied.body["result"][0], 0);
    const values::Packet soils = fetch(*c, reader, "dspSuelos");
    EXPECT_EQ(soils.rows.size(), 13u);
    // Stored and served back exactly as the editor wrote it.
    EXPECT_TRUE(std::any_of(soils.rows.begin(), soils.rows.end(), [](const values::Row& r) {
        return r.values[3] == values::Value(std::string("Migajón 日本"));
    }));

    for (const std::string& bad : {basic("ana", "otra"), basic("nadie", o.editorPassword),
                                   std::string("Basic ###"), std::string("Bearer abc")}) {
        const Answer a =
            send(*c, "POST", "/datasnap/rest/DSAdmin/%22Connect%22/",
                 connectSettings("ToveGranos", srv.port()).dump(), {{"Authorization", bad}});
        EXPECT_EQ(a.status, 401) << bad;
        EXPECT_TRUE(a.pragma.empty());
    }
    // The log has one line per request and neither the password nor a whole session id.
    const std::string log = srv.log();
    EXPECT_EQ(log.find("s3creto"), std::string::npos);
    EXPECT_EQ(log.find(editor), std::string::npos);
    EXPECT_EQ(log.find(reader), std::string::npos);
    EXPECT_NE(log.find("POST /datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/0/ 200"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" 401 "), std::string::npos);
}

}  // namespace

namespace {

// Connect settings are read without a document when they are plain: the answer must be the one
// the full parser gives, escapes, repeats and errors included.
TEST(Connect, PlainAndEscapedSettingsAreReadAlike) {
    testsupport::LiveServer srv;
    struct Case {
        std::string body;
        int status;
        std::string edition;  // the product's edition when accepted
    };
    const std::string conn = "\"ServerConnection\":";
    const std::vector<Case> cases = {
        {"{" + conn + "\"TsmModulo.GetConnectionToveGranos\"}", 200, "ToveGranos"},
        {" {\n\t" + conn + " \"tsmmodulo.getconnectiontovepapa\" , \"Port\":\"8080\"} ", 200,
         "TovePapa"},
        {"{" + conn + "\"TsmModulo.GetConnection\\u0054ovePapa\"}", 200, "TovePapa"},
        {"{" + conn + "\"TsmModulo.GetConnectionToveGranos\"," + conn +
             "\"TsmModulo.GetConnectionTovePapa\"}",
         200, "TovePapa"},
        {"{}", 500, ""},
        {"{\"Port\":8080," + conn + "\"TsmModulo.GetConnectionToveGranos\"}", 400, ""},
        {"{" + conn + "\"TsmModulo.GetConnectionToveGranos\"", 400, ""},
        {"{" + conn + "\"TsmModulo.GetConnectionToveGranos\"}x", 400, ""},
        {"[" + conn + "]", 400, ""},
    };
    std::map<std::string, std::string> productOf;
    for (const auto& c : cases) {
        server::Request r;
        r.method = "POST";
        r.target = "/datasnap/rest/DSAdmin/%22Connect%22/";
        r.body = c.body;
        r.loopback = true;
        const server::Response out = srv.service().handle(r);
        EXPECT_EQ(out.status, c.status) << c.body << " -> " << out.body;
        const auto doc = nlohmann::json::parse(out.body, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << out.body;
        if (c.status == 200) {
            ASSERT_EQ(doc["result"].size(), 3u) << out.body;
            EXPECT_EQ(doc["result"][2], 2);
            // The same edition always answers the same product, whichever path read it.
            const std::string product = doc["result"][1];
            auto [it, fresh] = productOf.emplace(c.edition, product);
            EXPECT_EQ(it->second, product) << c.body;
        } else {
            EXPECT_TRUE(doc.contains("error")) << out.body;
        }
    }
    EXPECT_NE(productOf["ToveGranos"], productOf["TovePapa"]);
}

}  // namespace
