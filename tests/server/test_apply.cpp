// AS_ApplyUpdates against a private copy of the bundled database.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/plan/errors.h"
#include "server/service/apply.h"
#include "server/store/catalog.h"
#include "support.h"
#include "wire/codec.h"

namespace {

using namespace server;
using values::Row;
using values::RowState;
using values::Value;

const std::string kSoil = "{11111111-2222-3333-4444-555555555555}";
const std::string kSoil2 = "{11111111-2222-3333-4444-666666666666}";

class Apply : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::unique_ptr<Database> db = std::make_unique<Database>(testsupport::copyOfBundledDb(dir));
    Database::Lease conn = db->acquire();
    ApplyRights editor{"ToveGranos", true, false};

    values::Packet delta(const char* provider) {
        values::Packet p;
        p.fields = fieldDefs(*findProvider(provider)->master);
        return p;
    }
    values::ApplyResult apply(const char* provider, const values::Packet& d, int maxErrors = 0,
                              const ApplyRights* rights = nullptr) {
        return applyUpdates(*conn, *findProvider(provider), d, maxErrors,
                            rights ? *rights : editor);
    }
    std::int64_t count(const std::string& sql) {
        auto s = conn->prepare(sql);
        EXPECT_TRUE(s.step());
        return s.integer(0);
    }
    values::Packet current(const char* provider, const std::string& edition = "ToveGranos") {
        return getRecords(*conn, *findProvider(provider), edition);
    }
};

Row soil(RowState st, const std::string& id, Value name, double sand = 40) {
    Row r;
    r.state = st;
    r.values = {id, 20.0, sand, std::move(name), 2.0, 1.4};
    return r;
}

std::shared_ptr<values::Packet> nested(const std::vector<values::FieldDef>& defs,
                                       std::vector<Row> rows) {
    auto p = std::make_shared<values::Packet>();
    p->fields = defs;
    p->rows = std::move(rows);
    return p;
}

TEST_F(Apply, EditorWritesInsertsModificationsAndDeletionsVerbatim) {
    const std::string hostile = "x'); DROP TABLE SUELO;--\"";
    auto d = delta("dspSuelos");
    d.rows.push_back(soil(RowState::Inserted, kSoil, hostile));
    // Rename the first soil: its original values are what the catalogue sent.
    const auto before = current("dspSuelos");
    Row mod = before.rows[0];
    mod.original = mod.values;
    // Text the store keeps as it is, whatever its script.
    mod.values[3] = std::string("Arena gruesa ñ 日本");
    mod.state = RowState::Modified;
    d.rows.push_back(mod);
    const auto r = apply("dspSuelos", d);
    EXPECT_EQ(r.errorCount, 0);
    EXPECT_TRUE(r.rejected.empty());
    auto s = conn->prepare("SELECT NOMBRE FROM SUELO WHERE ID_SUELO = ?");
    s.bind(1, kSoil);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), hostile);
    s.reset();
    s.bind(1, std::get<std::string>(mod.values[0]));
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), "Arena gruesa ñ 日本");
    EXPECT_EQ(count("SELECT COUNT(*) FROM SUELO"), 13);

    auto del = delta("dspSuelos");
    del.rows.push_back(soil(RowState::Deleted, kSoil, hostile));
    EXPECT_EQ(apply("dspSuelos", del).errorCount, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SUELO"), 12);
}

TEST_F(Apply, DetailRowsBelongToTheMasterTheyTravelIn) {
    const auto defs = fieldDefs(*findProvider("dspSistemas")->master);
    const std::string sys = "{AAAAAAAA-0000-0000-0000-000000000001}";
    const std::string sub = "{AAAAAAAA-0000-0000-0000-000000000002}";
    Row detail;
    detail.state = RowState::Inserted;
    detail.values = {sub, std::string("Goteo enterrado"), 88.0, 95.0, 90.0, std::monostate{}};
    Row master;
    master.state = RowState::Inserted;
    master.values = {sys, std::string("Subterráneo"), nested(defs[2].children, {detail})};
    auto d = delta("dspSistemas");
    d.rows.push_back(master);
    ASSERT_EQ(apply("dspSistemas", d).errorCount, 0);
    auto s = conn->prepare("SELECT ID_SISTEMA, MAXIMO FROM SUBSISTEMA WHERE ID_SUBSISTEMA = ?");
    s.bind(1, sub);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), sys);
    EXPECT_EQ(s.real(1), 95.0);

    // A system that still has subsystems cannot go; its subsystem first, then it.
    auto gone = delta("dspSistemas");
    Row m2 = master;
    m2.state = RowState::Deleted;
    m2.values[2] = nested(defs[2].children, {});
    gone.rows.push_back(m2);
    auto r = apply("dspSistemas", gone);
    ASSERT_EQ(r.rejected.size(), 1u);
    EXPECT_NE(r.rejected[0].message.find("dependen de él 1 subsistema"), std::string::npos)
        << r.rejected[0].message;
    Row d2 = detail;
    d2.state = RowState::Deleted;
    d2.values[5] = sys;
    m2.values[2] = nested(defs[2].children, {d2});
    gone.rows = {m2};
    EXPECT_EQ(apply("dspSistemas", gone).errorCount, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SISTEMA WHERE ID_SISTEMA = '" + sys + "'"), 0);
}

TEST_F(Apply, FirstErrorRollsBackEverythingWhenMaxErrorsIsZero) {
    auto d = delta("dspSuelos");
    d.rows.push_back(soil(RowState::Inserted, kSoil, std::string("Buena")));
    d.rows.push_back(soil(RowState::Inserted, kSoil, std::string("Repetida")));
    d.rows.push_back(soil(RowState::Inserted, kSoil2, std::string("Tras el error")));
    const auto r = apply("dspSuelos", d, 0);
    EXPECT_EQ(r.errorCount, 1);
    ASSERT_EQ(r.rejected.size(), 1u);
    EXPECT_EQ(r.rejected[0].path, std::vector<int>{1});
    EXPECT_EQ(r.rejected[0].kind, RowState::Inserted);
    EXPECT_FALSE(r.rejected[0].skipped);
    EXPECT_NE(r.rejected[0].message.find("Ya existe"), std::string::npos) << r.rejected[0].message;
    EXPECT_EQ(count("SELECT COUNT(*) FROM SUELO"), 12);

    // With no limit the good rows go in and the bad one is skipped.
    const auto all = apply("dspSuelos", d, -1);
    EXPECT_EQ(all.errorCount, 1);
    ASSERT_EQ(all.rejected.size(), 1u);
    EXPECT_TRUE(all.rejected[0].skipped);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SUELO"), 14);
}

TEST_F(Apply, WithoutTheEditorRightEveryRowComesBackSkippedAndNothingIsWritten) {
    auto d = delta("dspSuelos");
    d.rows.push_back(soil(RowState::Inserted, kSoil, std::string("A")));
    d.rows.push_back(soil(RowState::Inserted, kSoil2, std::string("B")));
    for (const ApplyRights& rights :
         {ApplyRights{"ToveGranos", false, false}, ApplyRights{"ToveGranos", true, true}}) {
        const auto r = apply("dspSuelos", d, 0, &rights);
        EXPECT_EQ(r.errorCount, 2);
        ASSERT_EQ(r.rejected.size(), 2u);
        for (const auto& row : r.rejected) {
            EXPECT_TRUE(row.skipped);
            EXPECT_NE(row.message.find("sólo lectura"), std::string::npos);
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM SUELO"), 12);
    }
}

TEST_F(Apply, RowsAreCheckedBeforeTheyAreWritten) {
    const auto soils = current("dspSuelos");
    Row stale = soils.rows[0];
    stale.original = stale.values;
    stale.original[1] = 99.0;  // not what the server holds
    stale.state = RowState::Modified;
    Row gone = soil(RowState::Deleted, "{99999999-9999-9999-9999-999999999999}", std::string("x"));
    struct Case {
        Row row;
        const char* message;
    };
    const std::vector<Case> cases{
        {soil(RowState::Inserted, "not-a-guid", std::string("x")), "no es un GUID"},
        {soil(RowState::Inserted, "{11111111-2222-3333-4444-55555555555a}", std::string("x")),
         "no es un GUID"},
        {soil(RowState::Inserted, kSoil, std::string(51, 'n')), "excede 50"},
        {soil(RowState::Inserted, "", std::string("x")), "no es un GUID"},
        {stale, "cambió en el servidor"},
        {gone, "ya no existe"},
    };
    for (const auto& c : cases) {
        auto d = delta("dspSuelos");
        d.rows.push_back(c.row);
        const auto r = apply("dspSuelos", d, 0);
        ASSERT_EQ(r.rejected.size(), 1u) << c.message;
        EXPECT_NE(r.rejected[0].message.find(c.message), std::string::npos)
            << r.rejected[0].message;
    }
    Row nullKey = soil(RowState::Inserted, "", std::string("x"));
    nullKey.values[0] = std::monostate{};
    auto d = delta("dspSuelos");
    d.rows.push_back(nullKey);
    EXPECT_NE(apply("dspSuelos", d).rejected.at(0).message.find("Falta el valor de ID_SUELO"),
              std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SUELO"), 12);

    // A column the provider does not have is a malformed request, not a row error.
    auto odd = delta("dspSuelos");
    odd.fields[3].name = "NOMBRE'; --";
    odd.rows.push_back(soil(RowState::Inserted, kSoil, std::string("x")));
    EXPECT_THROW(apply("dspSuelos", odd), BadRequest);
}

TEST_F(Apply, CropsOfOtherEditionsAreOutOfReach) {
    const auto nogal = current("dspCultivo", "ToveNogal");
    Row other = nogal.rows[0];
    other.original = other.values;
    other.values[1] = std::string("Nogal cambiado");
    other.state = RowState::Modified;
    auto d = delta("dspCultivo");
    d.rows.push_back(other);
    const auto r = apply("dspCultivo", d);
    ASSERT_EQ(r.rejected.size(), 1u);
    EXPECT_NE(r.rejected[0].message.find("edición ToveGranos"), std::string::npos);

    // A new crop lands in the session's edition, with a type under it.
    const auto defs = fieldDefs(*findProvider("dspCultivo")->master);
    const auto sys = current("dspSistemas");
    Row type;
    type.state = RowState::Inserted;
    type.values = {std::string("{BBBBBBBB-0000-0000-0000-000000000002}"),
                   std::string("Forrajero"),
                   1.0,
                   30.0,
                   10.0,
                   sys.rows[0].values[0]};
    Row crop;
    crop.state = RowState::Inserted;
    crop.values = {std::string("{BBBBBBBB-0000-0000-0000-000000000001}"), std::string("Avena"),
                   nested(defs[2].children, {type})};
    d.rows = {crop};
    ASSERT_EQ(apply("dspCultivo", d).errorCount, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM CULTIVO WHERE EDICION = 'ToveGranos'"), 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TIPO WHERE ID_CULTIVO = "
                    "'{BBBBBBBB-0000-0000-0000-000000000001}'"),
              1);
    // A type slipped under another edition's crop is refused.
    Row sneaky = type;
    sneaky.values[0] = std::string("{BBBBBBBB-0000-0000-0000-000000000003}");
    Row master = nogal.rows[0];
    master.values[2] = nested(defs[2].children, {sneaky});
    d.rows = {master};
    const auto r2 = apply("dspCultivo", d);
    ASSERT_EQ(r2.rejected.size(), 1u);
    EXPECT_EQ(r2.rejected[0].path, (std::vector<int>{0, 2, 0}));
}

TEST_F(Apply, StationsTakeTheirStateFromTheMasterRow) {
    const auto defs = fieldDefs(*findProvider("dspEstado")->master);
    Row st;
    st.state = RowState::Inserted;
    st.values = {std::int32_t{99001}, std::int32_t{1}, std::string("Nueva"), std::int32_t{0}};
    Row state;
    state.state = RowState::Inserted;
    state.values = {std::int32_t{1}, std::string("Aguascalientes"), nested(defs[2].children, {st})};
    auto d = delta("dspEstado");
    d.rows.push_back(state);
    ASSERT_EQ(apply("dspEstado", d).errorCount, 0);
    // Moved under Coahuila (5) inside that state's row, whatever ID_ESTADO the row says.
    Row mod = st;
    mod.state = RowState::Modified;
    mod.original = st.values;
    mod.values[2] = std::string("Renombrada");
    mod.values[1] = std::int32_t{5};
    Row master;
    master.values = {std::int32_t{1}, std::string("Aguascalientes"),
                     nested(defs[2].children, {mod})};
    d.rows = {master};
    ASSERT_EQ(apply("dspEstado", d).errorCount, 0);
    EXPECT_EQ(count("SELECT ID_ESTADO FROM ESTACION WHERE ID_ESTACION = 99001"), 1);
    // A state key out of 16 bits is refused.
    Row big = state;
    big.values = {std::int32_t{70000}, std::string("X"), nested(defs[2].children, {})};
    d.rows = {big};
    EXPECT_EQ(apply("dspEstado", d).errorCount, 1);
}

// Rows whose values break what their columns mean are refused, and nothing of them is stored.
TEST_F(Apply, EditorWritesKeepKeysRangesAndTextsSound) {
    const auto soils = current("dspSuelos");
    const auto modified = [&](std::size_t col, Value v) {
        Row r = soils.rows[0];
        r.original = r.values;
        r.values[col] = std::move(v);
        r.state = RowState::Modified;
        return r;
    };
    Row sandAndClay = soil(RowState::Inserted, kSoil, std::string("x"), 60);
    sandAndClay.values[1] = 50.0;
    Row hugeSand = soil(RowState::Inserted, kSoil, std::string("x"), 1e308);
    hugeSand.values[1] = 0.0;
    Row heavy = soil(RowState::Inserted, kSoil, std::string("x"));
    heavy.values[5] = 3.0;
    Row negativeOrganic = soil(RowState::Inserted, kSoil, std::string("x"));
    negativeOrganic.values[4] = -1.0;
    struct Case {
        const char* provider;
        Row row;
        const char* message;
    };
    std::vector<Case> cases{
        {"dspSuelos", modified(0, kSoil), "no se puede cambiar"},
        {"dspSuelos", modified(0, std::string("GRAV")), "no se puede cambiar"},
        {"dspSuelos", hugeSand, "ARENA (1e+308) debe estar entre 0 y 100 %"},
        {"dspSuelos", sandAndClay, "suman más de 100 %"},
        {"dspSuelos", heavy, "DA (3) debe estar entre 0.5 y 2.5 g/cm3"},
        {"dspSuelos", negativeOrganic, "MO (-1)"},
        {"dspSuelos", soil(RowState::Inserted, kSoil, std::string("Ar\0ena", 6)),
         "caracteres de control"},
        {"dspSuelos", modified(3, std::string("Franco\x1b[2J")), "caracteres de control"},
    };
    // Details travel inside their master row.
    const auto withDetail = [](const values::Packet& masters, std::size_t m, Row detail) {
        Row master = masters.rows[m];
        const auto& sub = std::get<std::shared_ptr<values::Packet>>(master.values.back());
        master.values.back() = nested(sub->fields, {std::move(detail)});
        return master;
    };
    const auto crops = current("dspCultivo");
    const auto types = std::get<std::shared_ptr<values::Packet>>(crops.rows[0].values.back());
    const auto typeModified = [&](std::size_t col, Value v) {
        Row r = types->rows[0];
        r.original = r.values;
        r.values[col] = std::move(v);
        r.state = RowState::Modified;
        return withDetail(crops, 0, r);
    };
    cases.push_back({"dspCultivo", typeModified(5, std::string("GRAV")), "no es un GUID"});
    cases.push_back({"dspCultivo", typeModified(4, 45.0), "TUMAX (30 C) debe ser mayor que TUMIN"});
    cases.push_back({"dspCultivo", typeModified(2, 0.0), "PRMAX (0) debe estar entre 0.01 y 10 m"});
    const auto systems = current("dspSistemas");
    const auto subs = std::get<std::shared_ptr<values::Packet>>(systems.rows[0].values.back());
    Row sub = subs->rows[0];
    sub.original = sub.values;
    sub.values[2] = 101.0;
    sub.state = RowState::Modified;
    cases.push_back({"dspSistemas", withDetail(systems, 0, sub), "PROMEDIO (101)"});
    const auto states = current("dspEstado");
    Row state;
    state.state = RowState::Inserted;
    state.values = {std::int32_t{40}, std::string("Atlántida"), nested(subs->fields, {})};
    state.values[2] =
        nested(std::get<std::shared_ptr<values::Packet>>(states.rows[0].values.back())->fields, {});
    cases.push_back({"dspEstado", state, "ID_ESTADO (40) debe estar entre 1 y 32"});
    const auto stations = std::get<std::shared_ptr<values::Packet>>(states.rows[0].values.back());
    Row station = stations->rows[0];
    station.original = station.values;
    station.values[3] = std::int32_t{2};
    station.state = RowState::Modified;
    cases.push_back({"dspEstado", withDetail(states, 0, station), "ACTIVO (2)"});
    Row renumbered = stations->rows[0];
    renumbered.original = renumbered.values;
    renumbered.values[0] = std::int32_t{99999};
    renumbered.state = RowState::Modified;
    cases.push_back({"dspEstado", withDetail(states, 0, renumbered), "no se puede cambiar"});

    for (const auto& c : cases) {
        values::Packet d;
        d.fields = fieldDefs(*findProvider(c.provider)->master);
        d.rows.push_back(c.row);
        const auto r = apply(c.provider, d, 0);
        ASSERT_EQ(r.rejected.size(), 1u) << c.message;
        EXPECT_NE(r.rejected[0].message.find(c.message), std::string::npos)
            << r.rejected[0].message;
    }
    // Nothing of them reached the tables.
    EXPECT_EQ(wire::encodeTable(current("dspSuelos")), wire::encodeTable(soils));
    EXPECT_EQ(wire::encodeTable(current("dspCultivo")), wire::encodeTable(crops));
    EXPECT_EQ(wire::encodeTable(current("dspSistemas")), wire::encodeTable(systems));
    EXPECT_EQ(wire::encodeTable(current("dspEstado")), wire::encodeTable(states));
}

// Deleting a row that other data points at is refused, naming what points at it; nothing cascades.
TEST_F(Apply, RowsOthersDependOnCannotBeDeleted) {
    const std::int64_t weather = count("SELECT COUNT(*) FROM CLIMA WHERE ID_ESTACION = 76577");
    ASSERT_GT(weather, 0);
    const auto states = current("dspEstado");
    const values::Row* guanajuato = nullptr;
    for (const auto& r : states.rows) {
        if (std::get<std::int32_t>(r.values[0]) == 11) {
            guanajuato = &r;
        }
    }
    ASSERT_NE(guanajuato, nullptr);
    const auto stations = std::get<std::shared_ptr<values::Packet>>(guanajuato->values.back());
    ASSERT_EQ(stations->rows.size(), 1u);
    // The state and its station deleted together: the station keeps its weather, so both stay.
    Row station = stations->rows[0];
    station.state = RowState::Deleted;
    Row state = *guanajuato;
    state.state = RowState::Deleted;
    state.values.back() = nested(stations->fields, {station});
    auto d = delta("dspEstado");
    d.rows.push_back(state);
    auto r = apply("dspEstado", d, -1);
    ASSERT_EQ(r.rejected.size(), 2u);
    EXPECT_EQ(r.rejected[0].message,
              "No se puede borrar el registro 76577 (Guanajuato) de ESTACION: dependen de él " +
                  std::to_string(weather) + " días de clima");
    EXPECT_EQ(
        r.rejected[1].message,
        "No se puede borrar el registro 11 (Guanajuato) de ESTADO: dependen de él 1 estación");
    EXPECT_EQ(count("SELECT COUNT(*) FROM CLIMA WHERE ID_ESTACION = 76577"), weather);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ESTACION WHERE ID_ESTACION = 76577"), 1);

    // A system with subsystems and crop types, a crop with its types.
    const auto systems = current("dspSistemas");
    Row system = systems.rows[0];
    system.state = RowState::Deleted;
    auto ds = delta("dspSistemas");
    ds.rows.push_back(system);
    r = apply("dspSistemas", ds);
    ASSERT_EQ(r.rejected.size(), 1u);
    const std::string why = r.rejected[0].message;
    EXPECT_NE(why.find("subsistemas y "), std::string::npos) << why;
    EXPECT_NE(why.find(" tipos de cultivo"), std::string::npos) << why;
    const auto crops = current("dspCultivo");
    Row crop = crops.rows[0];
    crop.state = RowState::Deleted;
    auto dc = delta("dspCultivo");
    dc.rows.push_back(crop);
    r = apply("dspCultivo", dc);
    ASSERT_EQ(r.rejected.size(), 1u);
    EXPECT_NE(r.rejected[0].message.find("tipo"), std::string::npos);
    EXPECT_EQ(wire::encodeTable(current("dspCultivo")), wire::encodeTable(crops));
}

// Row states and column type codes are the integers they say: 2^32 + 1 is neither an insert nor
// an 8-bit string.
TEST(DeltaCodes, ValuesBeyond32BitsAreRefusedNotTruncated) {
    values::Packet d;
    d.fields = fieldDefs(*findProvider("dspSuelos")->master);
    d.rows.push_back(soil(RowState::Inserted, kSoil, std::string("x")));
    const nlohmann::json good = wire::encodeDelta(d);
    ASSERT_NO_THROW(wire::decodeDelta(good));
    for (const char* big : {"4294967297", "18446744073709551617", "-4294967295"}) {
        nlohmann::json state = good;
        state["RowState"][0] = nlohmann::json::parse(big);
        EXPECT_THROW(wire::decodeDelta(state), wire::Error) << big;
        nlohmann::json type = good;
        type["table"][1][1] = nlohmann::json::parse(big);
        EXPECT_THROW(wire::decodeDelta(type), wire::Error) << big;
    }
}

// A writer commits while another connection is in the middle of reading: neither waits for the
// other, as when a second server on the same file is serving a long read.
TEST_F(Apply, WritersDoNotWaitForReaders) {
    auto reader = db->acquire();
    auto s = reader->prepare("SELECT FECHA FROM CLIMA ORDER BY ID_ESTACION, FECHA");
    ASSERT_TRUE(s.step());
    auto d = delta("dspSuelos");
    d.rows.push_back(soil(RowState::Inserted, kSoil, std::string("Mientras se lee")));
    values::ApplyResult r;
    ASSERT_NO_THROW(r = apply("dspSuelos", d));
    EXPECT_EQ(r.errorCount, 0);
    EXPECT_TRUE(s.step());  // the reader goes on with what it started from
    s.reset();
    EXPECT_EQ(count("SELECT COUNT(*) FROM SUELO"), 13);
}

// Two servers on one file, twelve editors writing at once through them: every write is answered
// and stored; none comes back "database is locked".
TEST(ConcurrentWriters, TwoServersOnOneFileAndTwelveWritersLoseNothing) {
    testsupport::TempDir dir;
    const std::string file = testsupport::copyOfBundledDb(dir);
    testsupport::ServerOptions o;
    o.dbPath = file;
    o.editorName = "ana";
    o.editorPassword = "secreta";
    testsupport::LiveServer a(o), b(o);
    constexpr int kWriters = 12, kWrites = 6;
    std::atomic<int> failures{0};
    std::vector<std::string> problems(kWriters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            testsupport::LiveServer& server = w % 2 == 0 ? a : b;
            auto client = server.client();
            const httplib::Headers auth{{"Authorization", "Basic YW5hOnNlY3JldGE="}};
            const std::string session =
                testsupport::connect(*client, "ToveGranos", server.port(), auth);
            for (int i = 0; i < kWrites; ++i) {
                char id[64];
                std::snprintf(id, sizeof id, "{AAAAAAAA-0000-0000-%04X-%012X}", w, i);
                values::Packet d;
                d.fields = fieldDefs(*findProvider("dspSuelos")->master);
                d.rows.push_back(soil(RowState::Inserted, id, std::string("Concurrente")));
                const auto put = testsupport::send(
                    *client, "POST", "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/0/",
                    wire::encodeDelta(d).dump(), testsupport::sessionHeader(session));
                const auto get = testsupport::send(
                    *client, "GET", "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/1/", {},
                    testsupport::sessionHeader(session));
                if (put.status != 200 || put.body["result"][0] != 0 || get.status != 200) {
                    ++failures;
                    problems[static_cast<std::size_t>(w)] = put.raw.substr(0, 300);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (const auto& p : problems) {
        EXPECT_EQ(p, "");
    }
    auto conn = a.db().acquire();
    auto s = conn->prepare("SELECT COUNT(*) FROM SUELO WHERE NOMBRE = 'Concurrente'");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.integer(0), kWriters * kWrites);
}

// A database failure answers in our words; SQLite's text, which names tables, stays in the log.
TEST(DatabaseFailures, ClientsGetOurMessageNotSQLites) {
    testsupport::TempDir dir;
    const std::string file = testsupport::copyOfBundledDb(dir);
    {
        Database db(file);
        auto c = db.acquire();
        c->exec("ALTER TABLE MODELO_KC RENAME TO MODELO_KC_OCULTA");
        c->exec(c->postgres()
                    ? "CREATE FUNCTION CERRADO() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                      "RAISE EXCEPTION 'texto interno de sqlite'; END $$; CREATE TRIGGER "
                      "SUELO_CERRADO BEFORE INSERT ON SUELO FOR EACH ROW EXECUTE FUNCTION "
                      "CERRADO()"
                    : "CREATE TRIGGER SUELO_CERRADO BEFORE INSERT ON SUELO BEGIN SELECT "
                      "RAISE(ABORT, 'texto interno de sqlite'); END");
    }
    testsupport::ServerOptions o;
    o.dbPath = file;
    o.editorName = "ana";
    o.editorPassword = "secreta";
    testsupport::LiveServer server(o);
    auto client = server.client();
    const std::string session = testsupport::connect(*client, "ToveGranos", server.port(),
                                                     {{"Authorization", "Basic YW5hOnNlY3JldGE="}});
    std::string maize;
    {
        auto c = server.db().acquire();
        maize = testsupport::typeId(*c, "Grano ciclo intermedio", "Gravedad", "ToveGranos");
    }
    const auto plan = testsupport::send(
        *client, "GET",
        testsupport::planPath(maize, "76577", "2025-03-01 00:00:00.000", "0.14", "50"), {},
        testsupport::sessionHeader(session));
    EXPECT_EQ(plan.status, 500);
    values::Packet d;
    d.fields = fieldDefs(*findProvider("dspSuelos")->master);
    d.rows.push_back(soil(RowState::Inserted, kSoil, std::string("x")));
    const auto put = testsupport::send(
        *client, "POST", "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/0/",
        wire::encodeDelta(d).dump(), testsupport::sessionHeader(session));
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.body["result"][0], 1);
    for (const auto* answer : {&plan, &put}) {
        EXPECT_NE(answer->raw.find("Error de la base de datos"), std::string::npos) << answer->raw;
        for (const char* internal : {"MODELO_KC", "no such table", "texto interno", "SQL"}) {
            EXPECT_EQ(answer->raw.find(internal), std::string::npos) << answer->raw;
        }
    }
}

}  // namespace
