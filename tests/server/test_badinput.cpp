// Hostile and broken requests: each gets a clear error, nothing is written, and the server goes on
// serving plans.
#include <gtest/gtest.h>

#include "server/store/catalog.h"
#include "support.h"
#include "wire/codec.h"

namespace {

using namespace testsupport;
using nlohmann::json;

class BadInput : public ::testing::Test {
protected:
    BadInput() {
        ServerOptions o;
        o.editorName = "editor";
        o.editorPassword = "clave";
        srv = std::make_unique<LiveServer>(o);
        c = srv->client();
        session = connect(*c, "ToveGranos", srv->port(),
                          {{"Authorization",
                            httplib::make_basic_authentication_header("editor", "clave").second}});
        maize = typeId(*srv->db().acquire(), "Grano ciclo intermedio", "Gravedad", "ToveGranos");
    }

    // Still serving: a plan comes back and the catalogues hold what the seeds put there.
    void stillServing(const std::string& after) {
        const Answer a =
            send(*c, "GET", planPath(maize, "76577", "2025-03-01 00:00:00.000", "0.14", "50"), {},
                 sessionHeader(session));
        EXPECT_EQ(a.status, 200) << "after " << after;
        auto db = srv->db().acquire();
        for (const auto& [sql, n] :
             std::vector<std::pair<const char*, int>>{{"SELECT COUNT(*) FROM SUELO", 12},
                                                      {"SELECT COUNT(*) FROM ESTACION", 19},
                                                      {"SELECT COUNT(*) FROM TIPO", 24},
                                                      {"SELECT COUNT(*) FROM ESTADO", 15}}) {
            auto s = db->prepare(sql);
            ASSERT_TRUE(s.step());
            EXPECT_EQ(s.integer(0), n) << sql << " after " << after;
        }
    }

    void expectError(const std::string& method, const std::string& path, const std::string& body,
                     int status, const std::string& message) {
        const Answer a = send(*c, method, path, body, sessionHeader(session));
        EXPECT_EQ(a.status, status)
            << method << " " << path.substr(0, 120) << " " << body.substr(0, 80);
        const std::string text = a.body.is_object() && a.body.contains("error")
                                     ? a.body["error"].get<std::string>()
                                     : a.raw;
        EXPECT_NE(text.find(message), std::string::npos) << text;
        stillServing(path.substr(0, 60) + " " + body.substr(0, 40));
    }

    std::unique_ptr<LiveServer> srv;
    std::unique_ptr<httplib::Client> c;
    std::string session;
    std::string maize;
};

const char* kApply = "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/0/";

TEST_F(BadInput, MalformedBodies) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    const std::vector<std::pair<std::string, std::string>> bodies{
        {"{", "no es JSON"},
        {"\xff\xfe{}", "no es JSON"},
        {"[1,2,3]", "se esperaba una tabla"},
        {"\"tabla\"", "se esperaba una tabla"},
        {deep, "anidado demasiado profundo"},
        {R"({"table":[["ID_SUELO",1,1,0,0,38,0,0,false,false,0,false,false]],"ID_SUELO":["x"]})",
         "RowState"},
        {R"({"table":[["RowState",6,1,0,0,0,0,0,false,false,0,false,false]],"RowState":[9]})",
         "RowState no válido"},
        {R"({"table":[["RowState",6,1,0,0,0,0,0,false,false,0,false,false],["ARENA",7,2,0,0,0,0,0,true,false,0,false,false]],"RowState":[1],"ARENA":["mucha"]})",
         "debe ser un número"},
        {R"({"_parameters":[1,2]})", "un solo parámetro"},
    };
    for (const auto& [body, message] : bodies) {
        expectError("POST", kApply, body, 400, message);
    }
}

TEST_F(BadInput, WrongTypesAndCountsInThePath) {
    const std::vector<std::tuple<std::string, int, std::string>> cases{
        {"/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/uno/", 400, "Options"},
        {"/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-7/1/", 400, "Count"},
        {"/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/99999999999/1/", 400, "Count"},
        {"/datasnap/rest/TsmModulo/GetPlan/a/b/", 400, "5 parámetros"},
        {planPath(maize, "76577", "2025-03-01 00:00:00.000", "NaN", "50"), 400, "'NaN'"},
        {planPath(maize, "76577", "2025-03-01 00:00:00.000", "1e999", "50"), 400, "'1e999'"},
        {planPath(maize, "76577", "2025-03-01T00:00:00", "0.1", "50"), 400, "fecha de siembra"},
        {"/datasnap/rest/TsmModulo/GetPlan/%zz/1/2/3/4/", 400, "mal codificada"},
        {"/datasnap/rest/TsmModulo/GetPlan/" + std::string(5000, 'a') + "/1/2/3/4/", 400, "4096"},
    };
    for (const auto& [path, status, message] : cases) {
        expectError("GET", path, "", status, message);
    }
}

TEST_F(BadInput, EmptyIdentifiersGetAClearError) {
    expectError("GET",
                "/datasnap/rest/TsmModulo/GetPlan//76577/2025-03-01%2000%3A00%3A00.000/0.1/50/", "",
                400, "idTipo vacío");
    expectError("GET", planPath(maize, "", "2025-03-01 00:00:00.000", "0.1", "50"), "", 400,
                "idEstacion vacío");
    expectError("GET", "/datasnap/rest/TsmModulo/AS_GetRecords//-1/1/", "", 404,
                "Proveedor desconocido");
}

TEST_F(BadInput, QuotesAndSqlTextInEveryIdentifier) {
    const std::vector<std::string> hostile{
        "'",      "\"", "' OR '1'='1", "x'); DROP TABLE SUELO;--",
        "%27%3B", "\\", "`SUELO`",     "dspSuelos' --"};
    for (const auto& h : hostile) {
        expectError("GET",
                    wire::methodPath("datasnap/", "TsmModulo", "AS_GetRecords", {h, "-1", "1"}), "",
                    404, "Proveedor desconocido");
        expectError(
            "GET",
            wire::methodPath("datasnap/", "TsmModulo", "AS_GetRecords", {"dspSuelos", h, "1"}), "",
            400, "no es un número entero");
        expectError(
            "GET",
            wire::methodPath("datasnap/", "TsmModulo", "AS_GetRecords", {"dspSuelos", "-1", h}), "",
            400, "no es un número entero");
        expectError("GET", planPath(h, "76577", "2025-03-01 00:00:00.000", "0.1", "50"), "", 400,
                    "no es una clave válida");
        expectError("GET", planPath(maize, h, "2025-03-01 00:00:00.000", "0.1", "50"), "", 400,
                    "no es una clave numérica");
        expectError("GET", planPath(maize, "76577", h, "0.1", "50"), "", 400, "fecha de siembra");
        expectError("GET", planPath(maize, "76577", "2025-03-01 00:00:00.000", h, "50"), "", 400,
                    "no es un número");
        expectError("GET", planPath(maize, "76577", "2025-03-01 00:00:00.000", "0.1", h), "", 400,
                    "no es un número");
        expectError("POST",
                    wire::methodPath("datasnap/", "TsmModulo", "AS_ApplyUpdates", {h, "0"}, true),
                    "{}", 404, "Proveedor desconocido");
        expectError(
            "POST",
            wire::methodPath("datasnap/", "TsmModulo", "AS_ApplyUpdates", {"dspSuelos", h}, true),
            "{}", 400, "MaxErrors");
        expectError("GET", wire::methodPath("datasnap/", h, "GetPlan", {}), "", 404,
                    "Clase desconocida");
        expectError("GET", wire::methodPath("datasnap/", "TsmModulo", h, {}), "", 404,
                    "Método desconocido");
        json settings = connectSettings("ToveGranos" + h, srv->port());
        expectError("POST", "/datasnap/rest/DSAdmin/%22Connect%22/", settings.dump(), 500,
                    "no existe");
    }
}

TEST_F(BadInput, ColumnNamesOfADeltaAreCheckedNotPasted) {
    values::Packet d;
    d.fields = server::fieldDefs(*server::findProvider("dspSuelos")->master);
    d.fields[3].name = "NOMBRE\"; DELETE FROM SUELO; --";
    d.rows.push_back(values::Row{{std::string("{C0FFEE00-0000-4000-8000-000000000002}"), 1.0, 1.0,
                                  std::string("x"), 1.0, 1.0},
                                 values::RowState::Inserted,
                                 {}});
    expectError("POST", kApply, wire::encodeDelta(d).dump(), 400, "no es de SUELO");
}

}  // namespace
