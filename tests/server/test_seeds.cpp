// The bundled database as the seeds build it, and the catalogue packets the client receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "server/base/csv.h"
#include "server/builder/dbbuild.h"
#include "server/store/catalog.h"
#include "server/store/database.h"
#include "support.h"
#include "text/utf8.h"

namespace {

using namespace server;
using testsupport::bundledDb;

// Field capacity, wilting point and available water (m3/m3) of each texture, FAO-56 (Allen et al.
// 1998) Table 19. Sandy clay loam, clay loam and sandy clay are not in that table: they are held
// to the envelope of their neighbours on the texture triangle (sandy loam and loam; loam, silty
// clay loam and clay; sandy loam, loam and clay), a bound of our own choosing.
struct Range {
    double lo, hi;
};
struct Texture {
    const char* name;
    Range cc, pmp, ha;
};
const std::vector<Texture> kTable19{
    {"Arena", {0.07, 0.17}, {0.02, 0.07}, {0.05, 0.11}},
    {"Arena franca", {0.11, 0.19}, {0.03, 0.10}, {0.06, 0.12}},
    {"Franco arenoso", {0.18, 0.28}, {0.06, 0.16}, {0.11, 0.15}},
    {"Franco", {0.20, 0.30}, {0.07, 0.17}, {0.13, 0.18}},
    {"Franco limoso", {0.22, 0.36}, {0.09, 0.21}, {0.13, 0.19}},
    {"Limo", {0.28, 0.36}, {0.12, 0.22}, {0.16, 0.20}},
    {"Franco arcillo limoso", {0.30, 0.37}, {0.17, 0.24}, {0.13, 0.18}},
    {"Arcilla limosa", {0.30, 0.42}, {0.17, 0.29}, {0.13, 0.19}},
    {"Arcilla", {0.32, 0.40}, {0.20, 0.24}, {0.12, 0.20}},
    {"Franco arcillo arenoso", {0.18, 0.30}, {0.06, 0.17}, {0.11, 0.18}},
    {"Franco arcilloso", {0.20, 0.40}, {0.07, 0.24}, {0.12, 0.20}},
    {"Arcilla arenosa", {0.18, 0.40}, {0.06, 0.24}, {0.11, 0.20}},
};

TEST(Seeds, EverySoilTextureFallsInsideFao56Table19) {
    Database db(bundledDb());
    auto c = db.acquire();
    auto s = c->prepare("SELECT NOMBRE, ARENA, ARCILLA, MO, DA FROM SUELO");
    std::set<std::string> seen;
    while (s.step()) {
        const std::string name = s.text(0);
        const double sand = s.real(1), clay = s.real(2), om = s.real(3), da = s.real(4);
        // The client's formulas (the database builder checks HA with the same ones).
        const double cc = 0.3486 - (sand * 0.0018 - clay * 0.0039 - om * 0.0228 + da * 0.0738);
        const double pmp = 0.0854 - (sand * 0.0004 - clay * 0.0044 - om * 0.0122 + da * 0.0182);
        EXPECT_NEAR(availableWater(sand, clay, om, da), cc - pmp, 1e-12) << name;
        const auto t = std::find_if(kTable19.begin(), kTable19.end(),
                                    [&](const Texture& x) { return name == x.name; });
        ASSERT_NE(t, kTable19.end()) << "texture without a reference range: " << name;
        for (const auto& [what, v, r] :
             {std::tuple{"CC", cc, t->cc}, std::tuple{"PMP", pmp, t->pmp},
              std::tuple{"HA", cc - pmp, t->ha}}) {
            EXPECT_GE(v, r.lo) << name << " " << what;
            EXPECT_LE(v, r.hi) << name << " " << what;
        }
        EXPECT_LE(sand + clay, 100.0) << name;
        EXPECT_LE(om, 2.0) << name << ": organic matter of cropped soils of the region";
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), kTable19.size());  // the twelve USDA texture classes, each once
    // The client's worked example.
    EXPECT_NEAR(availableWater(40, 20, 2, 1.4), 0.14056, 1e-12);
}

TEST(Seeds, StatesAndStationsAreTheWmoStationsWithInegiCodes) {
    Database db(bundledDb());
    auto c = db.acquire();
    auto s = c->prepare(
        "SELECT E.ID_ESTACION, E.ID_ESTADO, S.NOMBRE, E.ACTIVO, E.LATITUD, E.ALTITUD, "
        "(SELECT COUNT(*) FROM CLIMA K WHERE K.ID_ESTACION = E.ID_ESTACION AND K.MODELADO = 1) "
        "FROM ESTACION E JOIN ESTADO S ON S.ID_ESTADO = E.ID_ESTADO");
    std::set<int> states;
    int n = 0;
    while (s.step()) {
        ++n;
        EXPECT_GE(s.integer(0), 76000);  // Mexico's WMO block
        EXPECT_LT(s.integer(0), 77000);
        EXPECT_GE(s.integer(1), 1);
        EXPECT_LE(s.integer(1), 32);
        EXPECT_LE(text::utf8Length(s.text(2)), 20u);
        EXPECT_EQ(s.integer(3), 1);
        EXPECT_GT(s.real(4), 14.0);  // all of them lie in Mexico's latitudes
        EXPECT_LT(s.real(4), 33.0);
        EXPECT_GE(s.integer(6), 365 * 20);  // modelled weather for decades
        states.insert(static_cast<int>(s.integer(1)));
    }
    EXPECT_EQ(n, 19);
    EXPECT_EQ(states.size(), 15u);
    auto t = c->prepare("SELECT NOMBRE FROM ESTADO WHERE ID_ESTADO = ?");
    for (const auto& [code, name] : std::vector<std::pair<int, std::string>>{
             {5, "Coahuila"}, {9, "Ciudad de México"}, {11, "Guanajuato"}, {30, "Veracruz"}}) {
        t.bind(1, code);
        ASSERT_TRUE(t.step());
        EXPECT_EQ(t.text(0), name);
        t.reset();
    }
}

TEST(Seeds, EachEditionHasItsCropsAndEveryTypeCanBePlanned) {
    Database db(bundledDb());
    auto c = db.acquire();
    const std::vector<std::pair<std::string, std::set<std::string>>> editions{
        {"ToveGranos", {"Maíz", "Trigo", "Sorgo", "Frijol"}},
        {"ToveNogal", {"Nogal pecanero"}},
        {"TovePapa", {"Papa"}},
        {"ToveCana", {"Caña de azúcar"}}};
    for (const auto& [edition, crops] : editions) {
        auto s = c->prepare("SELECT NOMBRE FROM CULTIVO WHERE EDICION = ?");
        s.bind(1, edition);
        std::set<std::string> got;
        while (s.step()) {
            got.insert(s.text(0));
        }
        EXPECT_EQ(got, crops) << edition;
    }
    // Every type has its system, a label that fits the client's 50 bytes, a Kc curve and stages.
    auto t = c->prepare(
        "SELECT T.NOMBRE, S.NOMBRE, T.PRMAX, T.TUMAX, T.TUMIN, "
        "(SELECT COUNT(*) FROM MODELO_KC K WHERE K.ID_MODELO = T.ID_MODELO), "
        "(SELECT COUNT(*) FROM MODELO_ETAPA E WHERE E.ID_MODELO = T.ID_MODELO) "
        "FROM TIPO T JOIN SISTEMA S ON S.ID_SISTEMA = T.ID_SISTEMA");
    int n = 0;
    while (t.step()) {
        ++n;
        const std::string label = t.text(0) + " - " + t.text(1);
        EXPECT_LE(text::utf8Length(label), 50u) << label;
        EXPECT_GT(t.real(2), 0.0);
        EXPECT_GT(t.real(3), t.real(4));
        EXPECT_GE(t.integer(5), 2) << label;
        EXPECT_GE(t.integer(6), 1) << label;
    }
    EXPECT_GE(n, 20);
    // The nut types: plant, young and adult.
    auto nogal = c->prepare(
        "SELECT COUNT(DISTINCT T.NOMBRE) FROM TIPO T JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO "
        "WHERE C.EDICION = 'ToveNogal'");
    ASSERT_TRUE(nogal.step());
    EXPECT_EQ(nogal.integer(0), 3);
}

TEST(Seeds, SystemsAndSubsystemsCarryEfficienciesInPercent) {
    Database db(bundledDb());
    auto c = db.acquire();
    auto s = c->prepare(
        "SELECT S.NOMBRE, B.PROMEDIO, B.MAXIMO, B.UD FROM SUBSISTEMA B JOIN SISTEMA S ON "
        "S.ID_SISTEMA = B.ID_SISTEMA");
    std::set<std::string> systems;
    while (s.step()) {
        systems.insert(s.text(0));
        EXPECT_GT(s.real(1), 30.0);
        EXPECT_LE(s.real(1), s.real(2));
        EXPECT_LE(s.real(2), 100.0);
        EXPECT_GT(s.real(3), 30.0);
        EXPECT_LE(s.real(3), 100.0);
    }
    EXPECT_EQ(systems, (std::set<std::string>{"Gravedad", "Aspersión", "Localizado"}));
}

struct Expected {
    const char* name;
    values::FieldType type;
    int size;
    bool required;
    bool key;
};

void expectFields(const std::vector<values::FieldDef>& got, const std::vector<Expected>& want,
                  const std::string& where) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << where;
        EXPECT_EQ(got[i].type, want[i].type) << where << "." << want[i].name;
        EXPECT_EQ(got[i].size, want[i].size) << where << "." << want[i].name;
        EXPECT_EQ(got[i].required, want[i].required) << where << "." << want[i].name;
        EXPECT_EQ(got[i].key, want[i].key) << where << "." << want[i].name;
    }
}

TEST(Catalogues, FieldsTypesSizesKeysAndRequiredFlags) {
    using FT = values::FieldType;
    const auto s = fieldDefs(*findProvider("dspSuelos")->master);
    expectFields(s,
                 {{"ID_SUELO", FT::String, 38, true, true},
                  {"ARCILLA", FT::Double, 0, false, false},
                  {"ARENA", FT::Double, 0, false, false},
                  {"NOMBRE", FT::String, 50, false, false},
                  {"MO", FT::Double, 0, false, false},
                  {"DA", FT::Double, 0, false, false}},
                 "dspSuelos");
    const auto sis = fieldDefs(*findProvider("dspSistemas")->master);
    expectFields(sis,
                 {{"ID_SISTEMA", FT::String, 38, true, true},
                  {"NOMBRE", FT::String, 50, false, false},
                  {"dtsSubsistemas", FT::Nested, 0, false, false}},
                 "dspSistemas");
    expectFields(sis[2].children,
                 {{"ID_SUBSISTEMA", FT::String, 38, true, true},
                  {"NOMBRE", FT::String, 50, false, false},
                  {"PROMEDIO", FT::Double, 0, false, false},
                  {"MAXIMO", FT::Double, 0, false, false},
                  {"UD", FT::Double, 0, false, false},
                  {"ID_SISTEMA", FT::String, 38, false, false}},
                 "dtsSubsistemas");
    const auto cul = fieldDefs(*findProvider("dspCultivo")->master);
    expectFields(cul,
                 {{"ID_CULTIVO", FT::String, 38, true, true},
                  {"NOMBRE", FT::String, 50, false, false},
                  {"dtsTipo", FT::Nested, 0, false, false}},
                 "dspCultivo");
    expectFields(cul[2].children,
                 {{"ID_TIPO", FT::String, 38, true, true},
                  {"NOMBRE", FT::String, 50, false, false},
                  {"PRMAX", FT::Double, 0, false, false},
                  {"TUMAX", FT::Double, 0, false, false},
                  {"TUMIN", FT::Double, 0, false, false},
                  {"ID_SISTEMA", FT::String, 38, false, false}},
                 "dtsTipo");
    const auto est = fieldDefs(*findProvider("dspEstado")->master);
    expectFields(est,
                 {{"ID_ESTADO", FT::SmallInt, 0, true, true},
                  {"NOMBRE", FT::String, 20, false, false},
                  {"dtsEstacion", FT::Nested, 0, false, false}},
                 "dspEstado");
    expectFields(est[2].children,
                 {{"ID_ESTACION", FT::Integer, 0, true, false},
                  {"ID_ESTADO", FT::SmallInt, 0, false, false},
                  {"NOMBRE", FT::String, 50, false, false},
                  {"ACTIVO", FT::SmallInt, 0, false, false}},
                 "dtsEstacion");
    EXPECT_EQ(findProvider("dspsuelos"), nullptr);  // provider names are exact
}

TEST(Catalogues, PacketsNestDetailsUnderTheirMastersAndCarryTheStoredText) {
    Database db(bundledDb());
    auto c = db.acquire();
    const values::Packet states = getRecords(*c, *findProvider("dspEstado"), "ToveGranos");
    ASSERT_EQ(states.rows.size(), 15u);
    int stations = 0;
    bool sawMexico = false;
    for (const auto& row : states.rows) {
        const auto state = std::get<std::int32_t>(row.values[0]);
        const auto& nested = std::get<std::shared_ptr<values::Packet>>(row.values[2]);
        ASSERT_TRUE(nested);
        EXPECT_FALSE(nested->rows.empty());
        for (const auto& st : nested->rows) {
            EXPECT_EQ(std::get<std::int32_t>(st.values[1]), state);
            ++stations;
        }
        sawMexico = sawMexico || std::get<std::string>(row.values[1]) == "México";
    }
    EXPECT_EQ(stations, 19);
    EXPECT_TRUE(sawMexico);
    // Crops follow the edition; Count keeps the first rows.
    const auto nogal = getRecords(*c, *findProvider("dspCultivo"), "ToveNogal");
    ASSERT_EQ(nogal.rows.size(), 1u);
    EXPECT_EQ(std::get<std::shared_ptr<values::Packet>>(nogal.rows[0].values[2])->rows.size(), 6u);
    EXPECT_EQ(getRecords(*c, *findProvider("dspCultivo"), "ToveGranos", 2).rows.size(), 2u);
    EXPECT_EQ(getRecords(*c, *findProvider("dspCultivo"), "Otra").rows.size(), 0u);
    // Every string key is GUID text.
    for (const char* p : {"dspSuelos", "dspSistemas", "dspCultivo"}) {
        for (const auto& row : getRecords(*c, *findProvider(p), "ToveCana").rows) {
            EXPECT_TRUE(isGuidText(std::get<std::string>(row.values[0]))) << p;
        }
    }
}

TEST(Database, RefusesWhatIsNotAPlanningDatabase) {
    testsupport::TempDir dir;
    EXPECT_THROW(Database(dir.file("none.db")), std::runtime_error);
    testsupport::writeFile(dir.file("junk.db"), "this is not sqlite at all, just text\n");
    try {
        Database junk(dir.file("junk.db"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no es una base de datos de planeación"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW(Database(dir.path().string()), std::runtime_error);  // a folder
}

}  // namespace

namespace {

std::string seedDir() {
    const char* src = std::getenv("TOVENAL_SOURCE_DIR");
    return std::string(src != nullptr ? src : ".") + "/server/seed";
}

// Every figure of the seeds carries its source: a table of figures has a FUENTE on every row, a
// table whose figures share one source names it in its header, and the others hold only keys,
// names and links. A seed file not in this list fails, so a new one is classed when it is added.
TEST(Seeds, EveryFigureCarriesItsSource) {
    const std::set<std::string> perRow = {
        "clima_modelo.csv",  "escenario_deltas.csv", "escenarios.csv",
        "modelo_etapas.csv", "modelo_kc.csv",        "modelos.csv",
        "sistemas.csv",      "subsistemas.csv",      "suelos.csv"};
    const std::map<std::string, std::string> inHeader = {
        {"regiones_ar6.csv", "Fuente: Iturbide et al. 2020"}};
    const std::set<std::string> noFigures = {"cultivos.csv", "ediciones.csv", "estaciones.csv",
                                             "estados.csv", "tipos.csv"};
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seedDir())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".csv") {
            continue;
        }
        ++files;
        SCOPED_TRACE(name);
        if (perRow.count(name) != 0) {
            const CsvTable table(entry.path().string());
            const std::size_t source = table.column("FUENTE");
            ASSERT_FALSE(table.rows().empty());
            for (std::size_t i = 0; i < table.rows().size(); ++i) {
                const CsvRow& row = table.rows()[i];
                ASSERT_GT(row.size(), source) << "row " << i + 1;
                EXPECT_NE(row[source].find_first_not_of(' '), std::string::npos)
                    << "row " << i + 1 << " has no source";
            }
        } else if (const auto h = inHeader.find(name); h != inHeader.end()) {
            std::ifstream in(entry.path());
            std::string header, line;
            while (std::getline(in, line) && line.rfind('#', 0) == 0) {
                header += line.substr(1);
            }
            EXPECT_NE(header.find(h->second), std::string::npos) << header;
        } else {
            EXPECT_EQ(noFigures.count(name), 1u) << "a seed file nobody has classed";
        }
    }
    EXPECT_EQ(files, static_cast<int>(perRow.size() + inHeader.size() + noFigures.size()));
}

// The builder refuses seeds that break what the client relies on, and leaves no database behind.
TEST(Builder, RefusesBadSeedsAndLeavesNothingBehind) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"suelos.csv", "{00000000-0000-0000-0000-00000000000A},Cuarzo,100,0,0,2.3,prueba\n",
         "fuera de (0, 0.6]"},
        {"estados.csv", "31,Yucatán con un nombre largo\n", "excede 20"},
        {"subsistemas.csv", "{00000000-0000-0000-0000-00000000000B},NINGUNO,X,1,2,3,prueba\n",
         "sistema desconocido NINGUNO"},
    };
    for (const auto& [file, extra, message] : cases) {
        testsupport::TempDir dir;
        std::filesystem::copy(seedDir(), dir.path() / "seed",
                              std::filesystem::copy_options::recursive);
        std::ofstream(dir.path() / "seed" / file, std::ios::app) << extra;
        const std::string out = dir.file("tovenal.db");
        try {
            buildDatabase((dir.path() / "seed").string(), out);
            ADD_FAILURE() << "accepted " << extra;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
    }
}

}  // namespace
