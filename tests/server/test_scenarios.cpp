// Climate scenario plans: the catalogue, the changes reaching the day's weather and the model, the
// station's region, the failures, and every scenario through the HTTP server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "server/base/calendar.h"
#include "server/builder/smnimport.h"
#include "server/plan/errors.h"
#include "server/plan/planner.h"
#include "server/plan/scenarios.h"
#include "server/plan/weatherstore.h"
#include "storefixture.h"
#include "support.h"
#include "wire/codec.h"

namespace {

using namespace server;

class Scenarios : public testsupport::PlanStore {
protected:
    values::Packet plan(const std::string& key, const std::string& fecha,
                        const std::string& station = "76577") {
        return getPlan(*conn, PlanParams{maize, station, fecha, "0.14056", "100"}, "ToveGranos",
                       CivilDate{2026, 6, 1}, &key);
    }

    // Observed, constant weather at Guanajuato for the years [first, last].
    void importConstant(int first, int last, double tmax, double tmin, double precip) {
        std::ostringstream s;
        s << "FECHA\tPRECIP\tEVAP\tTMAX\tTMIN\n";
        for (int d = serialFromCivil(first, 1, 1); d <= serialFromCivil(last, 12, 31); ++d) {
            s << isoDate(d) << '\t' << precip << "\tNULO\t" << tmax << '\t' << tmin << '\n';
        }
        const std::string file = dir.file("obs.txt");
        testsupport::writeFile(file, s.str());
        importObservedWeather(*conn, 76577, file);
    }

    MonthlyChange changeOf(const std::string& key, const std::string& region, int month) {
        auto s = conn->prepare(
            "SELECT DTMAX, DTMIN, DPRECIP FROM ESCENARIO_DELTA WHERE CLAVE = ? AND REGION = ? AND "
            "MES = ?");
        s.bind(1, key).bind(2, region).bind(3, month);
        EXPECT_TRUE(s.step()) << key << ' ' << region << ' ' << month;
        return MonthlyChange{s.real(0), s.real(1), s.real(2)};
    }
};

using testsupport::messageOf;

TEST_F(Scenarios, CatalogueListsTheSeedsScenariosInOrderWithTheirYear) {
    const values::Packet p = scenarioCatalogue(*conn);
    ASSERT_EQ(p.fields.size(), 4u);
    EXPECT_EQ(p.fields[0].name, "CLAVE");
    EXPECT_EQ(p.fields[1].name, "NOMBRE");
    EXPECT_EQ(p.fields[2].name, "ANIO");
    ASSERT_EQ(p.rows.size(), 7u);
    EXPECT_EQ(std::get<std::string>(p.rows[0].values[0]), "REF-1991-2020");
    EXPECT_EQ(std::get<std::string>(p.rows[2].values[1]), "SSP2-4.5 2041-2060");
    EXPECT_EQ(std::get<std::int32_t>(p.rows[2].values[2]), 2050);
    EXPECT_EQ(std::get<std::string>(p.rows[6].values[0]), "SSP585-2081-2100");
    EXPECT_EQ(std::get<std::string>(p.rows[6].values[3]), "2081-2100");
}

TEST_F(Scenarios, StationsFallInTheirReferenceRegion) {
    for (const auto& [station, region] : std::vector<std::pair<int, const char*>>{
             {76382, "NCA"},  // Torreón
             {76225, "NCA"},  // Chihuahua, near the northern edge
             {76577, "NCA"},  // Guanajuato
             {76680, "NCA"},  // Tacubaya, just north of the NCA/SCA line
             {76692, "SCA"},  // Veracruz
             {76805, "SCA"},  // Acapulco
         }) {
        auto s = conn->prepare("SELECT LATITUD, LONGITUD FROM ESTACION WHERE ID_ESTACION = ?");
        s.bind(1, station);
        ASSERT_TRUE(s.step());
        EXPECT_EQ(regionOf(*conn, s.real(0), s.real(1)), region) << station;
    }
    EXPECT_EQ(regionOf(*conn, 40.4, -3.7), "");  // Madrid
    // Every bundled station has one, so every scenario can be planned everywhere.
    auto all = conn->prepare("SELECT ID_ESTACION, LATITUD, LONGITUD FROM ESTACION");
    while (all.step()) {
        EXPECT_NE(regionOf(*conn, all.real(1), all.real(2)), "") << all.integer(0);
    }
}

TEST_F(Scenarios, ChangesReachTheDayAndTheModelExactly) {
    // A known baseline: constant observed weather over the whole baseline period.
    importConstant(1991, 2020, 28.0, 12.0, 5.0);
    const std::string key = "SSP585-2081-2100";
    // A month of its own, so that the month of each day is seen to choose its change.
    conn->exec(
        "UPDATE ESCENARIO_DELTA SET DTMAX = 2.5, DTMIN = 1.5, DPRECIP = 50 WHERE CLAVE = "
        "'SSP585-2081-2100' AND REGION = 'NCA' AND MES = 7");
    const auto st = findStation(*conn, 76577);
    ASSERT_TRUE(st);
    const ScenarioWeather w = scenarioWeather(*conn, *st, CivilDate{2090, 4, 1}, key);
    EXPECT_EQ(w.region, "NCA");
    const MonthlyChange june = changeOf(key, "NCA", 6);
    const auto before = w.baseline->byDay[static_cast<std::size_t>(calendarIndex(6, 30))];
    EXPECT_EQ(before.tmax, 28.0);
    EXPECT_EQ(before.tmin, 12.0);
    EXPECT_EQ(before.precip, 5.0);
    const auto day = w.day(CivilDate{2090, 6, 30});
    EXPECT_DOUBLE_EQ(day.tmax, 28.0 + june.tmax);
    EXPECT_DOUBLE_EQ(day.tmin, 12.0 + june.tmin);
    EXPECT_DOUBLE_EQ(day.precip, 5.0 * (1 + june.precipPercent / 100));
    EXPECT_GT(june.tmax, 4.0);  // the seed's end-of-century high-emission warming
    const auto july = w.day(CivilDate{2090, 7, 1});
    EXPECT_DOUBLE_EQ(july.tmax, 30.5);
    EXPECT_DOUBLE_EQ(july.tmin, 13.5);
    EXPECT_DOUBLE_EQ(july.precip, 7.5);

    // The plan is the model run on exactly that weather, dated in the sowing year.
    const values::Packet p = plan(key, "2090-04-01 00:00:00.000");
    const auto crop = loadCropType(*conn, maize, "ToveGranos");
    model::PlanInput in{{*st->latitude, serialFromCivil(2090, 4, 1), 0.14056, 100}, crop->params};
    // The days worked out one by one, not the year laid out once the planner runs on; a season
    // sown late in the year and across a leap day reads them the same.
    std::vector<model::DayWeather> days;
    for (CivilDate c{2090, 4, 1}; static_cast<int>(days.size()) < in.crop.maxSeasonDays;
         c = nextDay(c)) {
        days.push_back(w.day(c));
    }
    const auto expected = model::simulate(in, days);
    const ScenarioWeather late = scenarioWeather(*conn, *st, CivilDate{2095, 12, 20}, key);
    const auto laid = late.season(800);
    CivilDate c{2095, 12, 20};
    for (std::size_t i = 0; i < laid.size(); ++i, c = nextDay(c)) {
        const model::DayWeather one = late.day(c);
        ASSERT_EQ(laid[i].tmax, one.tmax) << i;
        ASSERT_EQ(laid[i].tmin, one.tmin) << i;
        ASSERT_EQ(laid[i].precip, one.precip) << i;
        ASSERT_EQ(laid[i].effectivePrecip, one.effectivePrecip) << i;
    }
    ASSERT_EQ(laid.size(), 800u);
    ASSERT_FALSE(p.rows.empty());
    ASSERT_EQ(p.rows.size(), expected.irrigations.size());
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
        EXPECT_EQ(std::get<double>(p.rows[i].values[1]), expected.irrigations[i].day);
        EXPECT_EQ(std::get<double>(p.rows[i].values[2]), expected.irrigations[i].depthCm);
        EXPECT_EQ(std::get<double>(p.rows[i].values[3]), expected.irrigations[i].gdd);
    }
    const std::string msg = std::get<std::string>(p.rows[0].values[5]);
    EXPECT_NE(msg.find("escenario SSP5-8.5 2081-2100 (región NCA)"), std::string::npos) << msg;
    EXPECT_NE(msg.find("1991-2020 observado"), std::string::npos) << msg;
    EXPECT_NE(msg.find("lluvia -6.4 a +50.0 %"), std::string::npos) << msg;
}

TEST_F(Scenarios, BadKeysYearsAndStationsAreRefusedNamingThem) {
    const std::string unknown = messageOf([&] { plan("SSP9-9.9", "2050-04-01 00:00:00.000"); });
    EXPECT_NE(unknown.find("No existe el escenario climático 'SSP9-9.9'"), std::string::npos)
        << unknown;
    EXPECT_NE(unknown.find("SSP245-2041-2060"), std::string::npos) << unknown;
    EXPECT_THROW(plan("", "2050-04-01 00:00:00.000"), BadRequest);
    const std::string hostile =
        messageOf([&] { plan("x\n' OR 1=1 --", "2050-01-01 00:00:00.000"); });
    EXPECT_NE(hostile.find("'x?' OR 1=1 --'"), std::string::npos) << hostile;
    const std::string year =
        messageOf([&] { plan("SSP245-2041-2060", "2030-04-01 00:00:00.000"); });
    EXPECT_NE(year.find("2041-2060 y su año es 2030"), std::string::npos) << year;
    const std::string promedio =
        messageOf([&] { plan("SSP245-2041-2060", "0005-04-01 00:00:00.000"); });
    EXPECT_NE(promedio.find("su año es 5"), std::string::npos) << promedio;

    conn->exec("UPDATE ESTACION SET LATITUD = 40.4, LONGITUD = -3.7 WHERE ID_ESTACION = 76382");
    const std::string outside =
        messageOf([&] { plan("SSP245-2041-2060", "2050-04-01 00:00:00.000", "76382"); });
    EXPECT_NE(outside.find("Torreón (76382) está fuera de las regiones"), std::string::npos)
        << outside;

    // An imported record replaces the model: with no year of the baseline left there is none.
    importConstant(2024, 2024, 28.0, 12.0, 0.0);
    const std::string noBase =
        messageOf([&] { plan("SSP245-2041-2060", "2050-04-01 00:00:00.000"); });
    EXPECT_NE(noBase.find("Guanajuato (76577) no tiene ningún año completo de clima en 1991-2020"),
              std::string::npos)
        << noBase;
}

// A scenario's setup at a station is kept between plans: a change of its deltas is planned with
// at once, as every change of the data is.
TEST_F(Scenarios, AChangedDeltaIsPlannedWithAtOnce) {
    const values::Packet before = plan("SSP245-2041-2060", "2050-04-01 00:00:00.000");
    EXPECT_EQ(wire::encodeTable(plan("SSP245-2041-2060", "2050-04-01 00:00:00.000")).dump(),
              wire::encodeTable(before).dump());
    conn->exec("UPDATE ESCENARIO_DELTA SET DTMAX = DTMAX + 3 WHERE CLAVE = 'SSP245-2041-2060'");
    const values::Packet after = plan("SSP245-2041-2060", "2050-04-01 00:00:00.000");
    EXPECT_NE(wire::encodeTable(after).dump(), wire::encodeTable(before).dump());
}

TEST(ScenarioSeeds, BrokenSeedsStopTheBuildNamingFileAndValue) {
    testsupport::TempDir dir;
    const char* src = std::getenv("TOVENAL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const std::string seed = std::string(src) + "/server/seed";
    auto fresh = [&]() {
        auto c = Connection::create(dir.file("s.db"));
        c->exec(
            "CREATE TABLE ESCENARIO (CLAVE TEXT PRIMARY KEY, NOMBRE TEXT, ORDEN INTEGER, "
            "PERIODO_INICIO INTEGER, PERIODO_FIN INTEGER, ANIO INTEGER, CALENTAMIENTO_GLOBAL REAL, "
            "FUENTE TEXT); CREATE TABLE ESCENARIO_DELTA (CLAVE TEXT, REGION TEXT, MES INTEGER, "
            "DTMAX REAL, DTMIN REAL, DPRECIP REAL, FUENTE TEXT); CREATE TABLE REGION_VERTICE "
            "(REGION TEXT, NOMBRE TEXT, ORDEN INTEGER, LONGITUD REAL, LATITUD REAL)");
        c->exec("BEGIN");  // as the builder loads them: one transaction, no sync per row
        return c;
    };
    {
        auto c = fresh();
        EXPECT_NO_THROW(loadScenarioSeeds(*c, seed));
    }
    auto readAll = [](const std::string& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    for (const auto& [file, from, to, expected] :
         std::vector<std::tuple<const char*, const char*, const char*, const char*>>{
             {"escenario_deltas.csv", "SSP245-2041-2060,NCA,7,1.42", "SSP245-2041-2060,NCA,7,14.2",
              "cambio fuera de rango en SSP245-2041-2060 NCA mes 7"},
             {"escenario_deltas.csv", "SSP245-2041-2060,SCA,12,", "SSP245-2041-2060,SCA,11,",
              "mes 11 no válido o repetido en SSP245-2041-2060 SCA"},
             {"escenarios.csv", "SSP585-2041-2060,SSP5-8.5 2041-2060,5,2041,2060,2050",
              "SSP585-2041-2060,SSP5-8.5 2041-2060,5,2041,2060,2070", "el año 2070"},
         }) {
        testsupport::TempDir copy;
        for (const char* f : {"escenarios.csv", "escenario_deltas.csv", "regiones_ar6.csv"}) {
            std::string text = readAll(seed + "/" + f);
            if (std::string(f) == file) {
                const auto at = text.find(from);
                ASSERT_NE(at, std::string::npos) << from;
                text.replace(at, std::string(from).size(), to);
            }
            testsupport::writeFile(copy.file(f), text);
        }
        std::filesystem::remove(dir.file("s.db"));
        auto c = fresh();
        const std::string msg = messageOf([&] { loadScenarioSeeds(*c, copy.path().string()); });
        EXPECT_NE(msg.find(expected), std::string::npos) << msg;
        EXPECT_NE(msg.find(file), std::string::npos) << msg;
    }
}

// Every scenario at a station of each region, through the real HTTP server: the catalogue the
// client reads, then a plan per scenario; warming ends the degree-day season earlier.
TEST(ScenarioServer, EveryScenarioPlansAtTwoStationsOverHttp) {
    testsupport::LiveServer server;
    auto c = server.client();
    const std::string session = testsupport::connect(*c, "ToveGranos", server.port());
    const auto headers = testsupport::sessionHeader(session);
    const auto list =
        testsupport::send(*c, "GET", "/datasnap/rest/TsmModulo/GetEscenarios/", {}, headers);
    ASSERT_EQ(list.status, 200) << list.raw;
    const values::Packet cat = wire::decodeTable(list.body["result"][0]);
    ASSERT_EQ(cat.rows.size(), 7u);
    std::string maize;
    {
        auto db = server.db().acquire();
        maize = testsupport::typeId(*db, "Grano ciclo intermedio", "Gravedad", "ToveGranos");
    }
    for (const char* station : {"76382", "76692"}) {  // Torreón (NCA), Veracruz (SCA)
        double referenceLast = 0;
        for (const auto& row : cat.rows) {
            const std::string key = std::get<std::string>(row.values[0]);
            const int year = std::get<std::int32_t>(row.values[2]);
            const std::string fecha = std::to_string(year) + "-03-15 00:00:00.000";
            const auto a =
                testsupport::send(*c, "GET",
                                  wire::methodPath("datasnap/", "TsmModulo", "GetPlanEscenario",
                                                   {maize, station, fecha, "0.14056", "60", key}),
                                  {}, headers);
            ASSERT_EQ(a.status, 200) << key << ' ' << station << ' ' << a.raw;
            const values::Packet p = wire::decodeTable(a.body["result"][0]);
            ASSERT_FALSE(p.rows.empty()) << key << ' ' << station;
            const double first = std::get<double>(p.rows.front().values[1]);
            const double last = std::get<double>(p.rows.back().values[1]);
            EXPECT_GE(first, serialFromCivil(year, 3, 15)) << key;
            EXPECT_LT(last, serialFromCivil(year + 1, 3, 15)) << key;
            const std::string name = std::get<std::string>(row.values[1]);
            const std::string msg = std::get<std::string>(p.rows[0].values[5]);
            EXPECT_NE(msg.find("escenario " + name), std::string::npos) << msg;
            // Warming shortens the degree-day season: its daily balance has fewer days.
            const auto b =
                testsupport::send(*c, "GET",
                                  wire::methodPath("datasnap/", "TsmModulo", "GetBalanceEscenario",
                                                   {maize, station, fecha, "0.14056", "60", key}),
                                  {}, headers);
            ASSERT_EQ(b.status, 200) << key << ' ' << station << ' ' << b.raw;
            const double lastDayOfSeason =
                static_cast<double>(wire::decodeTable(b.body["result"][0]).rows.size());
            if (key == "REF-1991-2020") {
                referenceLast = lastDayOfSeason;
            } else if (key == "SSP585-2081-2100") {
                EXPECT_LT(lastDayOfSeason, referenceLast) << station;
            }
        }
    }
    // The daily balance of a scenario season is the one behind its calendar.
    const std::vector<std::string> args{maize,     "76382", "2090-03-15 00:00:00.000",
                                        "0.14056", "60",    "SSP585-2081-2100"};
    const auto cal = testsupport::send(
        *c, "GET", wire::methodPath("datasnap/", "TsmModulo", "GetPlanEscenario", args), {},
        headers);
    const auto bal = testsupport::send(
        *c, "GET", wire::methodPath("datasnap/", "TsmModulo", "GetBalanceEscenario", args), {},
        headers);
    ASSERT_EQ(bal.status, 200) << bal.raw;
    const values::Packet calendar = wire::decodeTable(cal.body["result"][0]);
    const values::Packet days = wire::decodeTable(bal.body["result"][0]);
    std::vector<double> irrigationDays;
    for (const auto& row : days.rows) {
        if (std::get<double>(row.values[13]) > 0) {
            irrigationDays.push_back(std::get<double>(row.values[0]));
        }
    }
    ASSERT_EQ(irrigationDays.size(), calendar.rows.size());
    for (std::size_t i = 0; i < irrigationDays.size(); ++i) {
        EXPECT_EQ(irrigationDays[i], std::get<double>(calendar.rows[i].values[1]));
    }
    const auto bad = testsupport::send(
        *c, "GET",
        wire::methodPath("datasnap/", "TsmModulo", "GetPlanEscenario",
                         {maize, "76382", "2050-03-15 00:00:00.000", "0.14056", "60", "RCP8.5"}),
        {}, headers);
    EXPECT_EQ(bad.status, 500);
    EXPECT_NE(bad.body.value("error", "").find("'RCP8.5'"), std::string::npos) << bad.raw;
    const auto five = testsupport::send(
        *c, "GET",
        wire::methodPath("datasnap/", "TsmModulo", "GetPlanEscenario",
                         {maize, "76382", "2050-03-15 00:00:00.000", "0.14056", "60"}),
        {}, headers);
    EXPECT_EQ(five.status, 400);
    EXPECT_NE(five.body.value("error", "").find("espera 6 parámetros"), std::string::npos)
        << five.raw;
}

}  // namespace
