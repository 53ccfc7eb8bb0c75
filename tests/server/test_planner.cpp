// GetPlan over the database: parameters, the weather each method uses, and its failures.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "formats/formats.h"
#include "server/base/calendar.h"
#include "server/builder/dbbuild.h"
#include "server/builder/smnimport.h"
#include "server/plan/errors.h"
#include "server/plan/planner.h"
#include "server/plan/weatherstore.h"
#include "storefixture.h"
#include "support.h"

namespace {

using namespace server;

class Planner : public testsupport::PlanStore {
protected:
    CivilDate today{2026, 6, 1};

    values::Packet plan(const std::string& fecha, const std::string& humedad = "100",
                        const std::string& station = "76577") {
        return getPlan(*conn, PlanParams{maize, station, fecha, "0.14056", humedad}, "ToveGranos",
                       today);
    }

    // Observed years of constant weather for Guanajuato.
    void importYears(const std::vector<std::tuple<int, double, double>>& years) {
        std::ostringstream s;
        s << "FECHA\tPRECIP\tEVAP\tTMAX\tTMIN\n";
        for (const auto& [y, tmax, tmin] : years) {
            for (int d = serialFromCivil(y, 1, 1); d <= serialFromCivil(y, 12, 31); ++d) {
                s << isoDate(d) << "\t0\tNULO\t" << tmax << '\t' << tmin << '\n';
            }
        }
        const std::string file = dir.file("obs.txt");
        testsupport::writeFile(file, s.str());
        importObservedWeather(*conn, 76577, file);
    }
};

using testsupport::messageOf;

TEST_F(Planner, ResultTableHasTheCalendarColumns) {
    const values::Packet p = plan("2025-03-01 00:00:00.000", "0");
    ASSERT_EQ(p.fields.size(), 7u);
    const std::vector<std::pair<const char*, values::FieldType>> cols{
        {"NUMERO_RIEGO", values::FieldType::Integer}, {"FECHA_RIEGO", values::FieldType::DateTime},
        {"LAMINA", values::FieldType::Double},        {"DGCA", values::FieldType::Double},
        {"ETAPA", values::FieldType::String},         {"MENSAJE", values::FieldType::String},
        {"FUENTE_CLIMA", values::FieldType::String}};
    for (std::size_t i = 0; i < cols.size(); ++i) {
        EXPECT_EQ(p.fields[i].name, cols[i].first);
        EXPECT_EQ(p.fields[i].type, cols[i].second);
        EXPECT_TRUE(p.fields[i].required);
    }
    EXPECT_EQ(p.fields[4].size, 51);
    EXPECT_EQ(p.fields[5].size, 256);
    EXPECT_EQ(p.fields[6].size, 256);
    // The weather in a column of its own, the same words every row's message ends with.
    for (const auto& row : p.rows) {
        const auto& mensaje = std::get<std::string>(row.values[5]);
        const auto& clima = std::get<std::string>(row.values[6]);
        EXPECT_EQ(clima.rfind("Clima", 0), 0u) << clima;
        ASSERT_GE(mensaje.size(), clima.size());
        EXPECT_EQ(mensaje.substr(mensaje.size() - clima.size()), clima);
    }
    ASSERT_GE(p.rows.size(), 3u);  // a dry spring in the Bajío needs several irrigations
    double lastDay = 0;
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
        const auto& v = p.rows[i].values;
        EXPECT_EQ(std::get<std::int32_t>(v[0]), static_cast<int>(i) + 1);
        const double day = std::get<double>(v[1]);
        EXPECT_EQ(day, std::floor(day));  // midnight
        EXPECT_GT(day, lastDay);
        lastDay = day;
        const double lamina = std::get<double>(v[2]);
        EXPECT_GT(lamina, 0.0);
        EXPECT_EQ(lamina, std::round(lamina * 100) / 100);
        EXPECT_FALSE(std::get<std::string>(v[4]).empty());
        const std::string msg = std::get<std::string>(v[5]);
        EXPECT_NE(msg.find("modelado"), std::string::npos) << msg;  // the weather is labelled
    }
    // A dry seedbed is below any threshold, even a furrow's: irrigation on the sowing day.
    EXPECT_EQ(std::get<double>(p.rows[0].values[1]), serialFromCivil(2025, 3, 1));
    EXPECT_NE(std::get<std::string>(p.rows[0].values[5]).find("Riego de siembra"),
              std::string::npos);
}

TEST_F(Planner, PromedioAveragesTheLastYearsAndDatesTheCalendarThisYear) {
    importYears({{2023, 30, 10}, {2024, 20, 10}, {2025, 34, 14}});
    const auto crop = loadCropType(*conn, maize, "ToveGranos");
    const double lat = *findStation(*conn, 76577)->latitude;
    for (const auto& [years, tmax, tmin] : std::vector<std::tuple<int, double, double>>{
             {2, (34.0 + 20.0) / 2, (14.0 + 10.0) / 2},
             {3, (34.0 + 20.0 + 30.0) / 3, (14.0 + 10.0 + 10.0) / 3}}) {
        char fecha[32];
        std::snprintf(fecha, sizeof fecha, "%04d-04-10 00:00:00.000", years);
        const values::Packet p = plan(fecha);
        model::PlanInput in{{lat, serialFromCivil(2026, 4, 10), 0.14056, 100., crop->minNetDepthMm},
                            crop->params};
        const auto expected = model::simulate(in, [tmax = tmax, tmin = tmin](int) {
            return std::optional<model::DayWeather>(model::DayWeather{tmax, tmin, 0});
        });
        ASSERT_EQ(p.rows.size(), expected.irrigations.size()) << years << " years";
        ASSERT_FALSE(p.rows.empty());
        for (std::size_t i = 0; i < p.rows.size(); ++i) {
            EXPECT_EQ(std::get<double>(p.rows[i].values[1]), expected.irrigations[i].day);
            EXPECT_EQ(std::get<double>(p.rows[i].values[2]), expected.irrigations[i].depthCm);
            EXPECT_EQ(std::get<double>(p.rows[i].values[3]), expected.irrigations[i].gdd);
        }
        const std::string msg = std::get<std::string>(p.rows[0].values[5]);
        EXPECT_NE(msg.find(years == 2 ? "2024-2025" : "2023-2025"), std::string::npos) << msg;
        EXPECT_NE(msg.find("observado"), std::string::npos) << msg;
    }
    const std::string four = messageOf([&] { plan("0004-04-10 00:00:00.000"); });
    EXPECT_NE(four.find("tiene 3 años completos"), std::string::npos) << four;
}

TEST_F(Planner, SeasonsTheWeatherDoesNotCoverFailWithTheirFirstMissingDay) {
    // The modelled series ends with 2040.
    const std::string late = messageOf([&] { plan("2040-11-01 00:00:00.000"); });
    EXPECT_NE(late.find("Guanajuato (76577)"), std::string::npos) << late;
    EXPECT_NE(late.find("2041-01-01"), std::string::npos) << late;
    // After an import only the observed years remain.
    importYears({{2024, 28, 12}});
    const std::string gap = messageOf([&] { plan("2024-10-01 00:00:00.000"); });
    EXPECT_NE(gap.find("2025-01-01"), std::string::npos) << gap;
    EXPECT_NE(messageOf([&] { plan("2019-05-01 00:00:00.000"); }).find("2019-05-01"),
              std::string::npos);
}

TEST_F(Planner, EveryParameterFailureNamesItsValue) {
    const std::string other =
        testsupport::typeId(*conn, "Ciclo intermedio", "Aspersión", "TovePapa");
    struct Case {
        PlanParams params;
        bool badRequest;  // 400 rather than 500
        const char* message;
    };
    const std::string f = "2025-03-01 00:00:00.000";
    const std::vector<Case> cases{
        {{"", "76577", f, "0.1", "50"}, true, "idTipo vacío"},
        {{maize, "", f, "0.1", "50"}, true, "idEstacion vacío"},
        {{"{X}' OR '1'='1", "76577", f, "0.1", "50"}, true, "no es una clave válida"},
        {{maize, "76577; DROP TABLE CLIMA", f, "0.1", "50"}, true, "no es una clave numérica"},
        {{maize, "76577", "2025-02-30 00:00:00.000", "0.1", "50"}, true, "2025-02-30"},
        {{maize, "76577", "mañana", "0.1", "50"}, true, "fecha de siembra"},
        {{maize, "76577", f, "0,1", "50"}, true, "'0,1'"},
        {{maize, "76577", f, "0.1", "cien"}, true, "'cien'"},
        {{maize, "76577", f, "0", "50"}, false, "ha = 0"},
        {{maize, "76577", f, "0.61", "50"}, false, "ha = 0.61"},
        // Values just past a limit are quoted as they are, not rounded onto it.
        {{maize, "76577", f, "0.6000001", "50"}, false, "ha = 0.6000001"},
        {{maize, "76577", f, "0.1", "100.0000001"}, false, "100.0000001 %"},
        {{maize, "76577", f, "1e-320", "50"}, false, "ha = 1e-320) es demasiado pequeña"},
        {{maize, "76577", f, "0.1", "100.5"}, false, "100.5"},
        {{maize, "76577", f, "0.1", "-1"}, false, "-1"},
        {{"{00000000-0000-0000-0000-000000000000}", "76577", f, "0.1", "50"},
         false,
         "No existe el tipo"},
        {{other, "76577", f, "0.1", "50"}, false, "no pertenece a la edición ToveGranos"},
        {{maize, "1", f, "0.1", "50"}, false, "No existe la estación 1"},
        {{maize, "76577", "0001-03-01 00:00:00.000", "0.1", "50"}, false, "El año 1"},
        {{maize, "76577", "0011-03-01 00:00:00.000", "0.1", "50"}, false, "El año 11"},
        {{maize, "76577", "1899-12-30 00:00:00.000", "0.1", "50"}, false, "El año 1899"},
        {{maize, "76577", "0004-02-29 00:00:00.000", "0.1", "50"}, false, "29 de febrero"},
    };
    for (const auto& c : cases) {
        try {
            getPlan(*conn, c.params, "ToveGranos", today);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const BadRequest& e) {
            EXPECT_TRUE(c.badRequest) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        } catch (const MethodError& e) {
            EXPECT_FALSE(c.badRequest) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(Planner, EditedCropFiguresDriveThePlanAndBrokenOnesAreRefused) {
    auto set = [&](const char* sql) { conn->exec(sql); };
    const auto base = plan("2025-03-01 00:00:00.000");
    set(("UPDATE TIPO SET PRMAX = 0.6 WHERE ID_TIPO = '" + maize + "'").c_str());
    const auto shallow = plan("2025-03-01 00:00:00.000");
    EXPECT_GT(shallow.rows.size(), base.rows.size());  // shallower roots, more frequent irrigations
    // The verdict on a type is kept from when the catalogue was read: the message is the one a
    // connection reading the tables gives.
    Connection tables(db->path(), true);
    const auto fromTables = [&] {
        return messageOf([&] {
            getPlan(tables, PlanParams{maize, "76577", "2025-03-01 00:00:00.000", "0.14056", "100"},
                    "ToveGranos", today);
        });
    };
    set(("UPDATE TIPO SET TUMAX = 5 WHERE ID_TIPO = '" + maize + "'").c_str());
    const std::string refused = messageOf([&] { plan("2025-03-01 00:00:00.000"); });
    EXPECT_NE(refused.find(" no se puede planear: TUMAX (5) debe ser mayor"), std::string::npos)
        << refused;
    EXPECT_EQ(refused, fromTables());
    EXPECT_EQ(refused, messageOf([&] { plan("2025-03-01 00:00:00.000"); }));  // asked again
    set(("UPDATE TIPO SET ID_MODELO = NULL WHERE ID_TIPO = '" + maize + "'").c_str());
    const std::string incomplete = messageOf([&] { plan("2025-03-01 00:00:00.000"); });
    EXPECT_NE(incomplete.find("no tiene los parámetros"), std::string::npos);
    EXPECT_EQ(incomplete, fromTables());
}

// The bundled crop models over the stations of their regions (ten-year "Promedio" weather).
class CropModels : public Planner {
protected:
    struct Run {
        values::Packet plan, balance;
    };
    Run run(const char* type, const char* system, const char* edition, const char* station,
            const char* monthDay) {
        const PlanParams p{testsupport::typeId(*conn, type, system, edition), station,
                           std::string("0010-") + monthDay + " 00:00:00.000", "0.14056", "100"};
        return {getPlan(*conn, p, edition, today), getBalance(*conn, p, edition, today)};
    }
    static std::string stageOf(const values::Row& r, std::size_t column) {
        return std::get<std::string>(r.values[column]);
    }
};

TEST_F(CropModels, StagesSeasonsAndThermalTimeFollowEachCropsSource) {
    // Wheat sown on 1 December in the Bajio heads 70 to 80 days later.
    const Run wheat = run("Grano otoño-invierno", "Aspersión", "ToveGranos", "76577", "12-01");
    std::size_t heading = 0;
    while (heading < wheat.balance.rows.size() &&
           stageOf(wheat.balance.rows[heading], 14) != "Espigamiento y floración") {
        ++heading;
    }
    EXPECT_GE(heading, 70u);
    EXPECT_LE(heading, 80u);

    // Plant cane needs more than a year: its season crosses the year boundary and matures.
    const Run cane = run("Planta", "Localizado", "ToveCana", "76692", "12-01");
    EXPECT_GT(cane.balance.rows.size(), 390u);
    EXPECT_LT(cane.balance.rows.size(), 540u);  // matured before the longest season

    // Potato counts P-days: a cool highland season stays within the usual 120-150 days.
    const Run potato = run("Ciclo intermedio", "Aspersión", "TovePapa", "76675", "04-01");
    EXPECT_GE(potato.balance.rows.size(), 115u);
    EXPECT_LE(potato.balance.rows.size(), 150u);

    // Pecan: La Laguna is hotter than Chihuahua, whose degree-days the model holds, yet its
    // season is as long and its irrigations run into the autumn.
    for (const char* station : {"76225", "76382"}) {
        const Run pecan = run("Adulto (8 años o más)", "Localizado", "ToveNogal", station, "04-01");
        EXPECT_GE(pecan.balance.rows.size(), 240u) << station;
        ASSERT_FALSE(pecan.plan.rows.empty()) << station;
        const CivilDate last =
            civilFromSerial(static_cast<int>(std::get<double>(pecan.plan.rows.back().values[1])));
        EXPECT_GE(last.month, 10) << station;
    }
}

TEST_F(CropModels, NoIrrigationFallsInTheMatureStage) {
    // Every model's last stage starts where its irrigations stop.
    auto s = conn->prepare(
        "SELECT T.NOMBRE, S.NOMBRE, C.EDICION, (SELECT NOMBRE FROM MODELO_ETAPA E WHERE "
        "E.ID_MODELO = T.ID_MODELO ORDER BY GDD_INICIO DESC LIMIT 1) FROM TIPO T JOIN SISTEMA S ON "
        "S.ID_SISTEMA = T.ID_SISTEMA JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO");
    int types = 0;
    while (s.step()) {
        const Run r =
            run(s.text(0).c_str(), s.text(1).c_str(), s.text(2).c_str(), "76382", "03-01");
        for (const auto& row : r.plan.rows) {
            EXPECT_NE(stageOf(row, 4), s.text(3)) << s.text(0) << " " << s.text(1);
            EXPECT_EQ(stageOf(row, 4).find("Madurez"), std::string::npos) << s.text(0);
        }
        ++types;
    }
    EXPECT_GT(types, 20);
}

TEST_F(CropModels, EverySystemIrrigatesAtRawAndGravityAppliesAtLeastItsMinimum) {
    // Balance rows: 6 ETc, 10 TAW, 11 RAW, 12 depletion, 13 irrigation (mm).
    auto value = [](const values::Row& r, std::size_t c) { return std::get<double>(r.values[c]); };
    auto check = [&](const Run& r, double minimumMm, int intervalDays, const std::string& what) {
        const auto& days = r.balance.rows;
        int irrigations = 0;
        for (std::size_t i = 1; i < days.size(); ++i) {
            if (value(days[i], 13) <= 0) {
                continue;
            }
            ++irrigations;
            // Called the day after the trigger is reached, not later: RAW, or for drip the use
            // of its interval when that comes first; or a day early, when the next day would end
            // beyond the trigger by more than a tenth of TAW.
            const auto due = [&](const values::Row& d) {
                const double raw = value(d, 11);
                const double trigger =
                    intervalDays > 0 ? std::min(raw, (intervalDays - 1) * value(d, 6)) : raw;
                const double depletion = value(d, 12);
                return depletion >= trigger - 1e-9 ||
                       depletion + value(d, 6) > trigger + 0.1 * value(d, 10) - 1e-9;
            };
            EXPECT_TRUE(due(days[i - 1])) << what << ", day " << i;
            if (i >= 2 && value(days[i - 1], 13) <= 0) {
                EXPECT_FALSE(due(days[i - 2])) << what << ", day " << i;
            }
            EXPECT_GE(value(days[i], 13), minimumMm - 1e-9) << what << ", day " << i;
        }
        return irrigations;
    };
    // Every crop type of every edition, each on its own system, at a station of La Laguna sown on
    // 1 March; and potato in furrows against drip at Saltillo, where both irrigate often.
    auto s = conn->prepare(
        "SELECT T.NOMBRE, S.NOMBRE, C.EDICION, S.LAMINA_MIN, S.INTERVALO FROM TIPO T JOIN SISTEMA "
        "S ON S.ID_SISTEMA = T.ID_SISTEMA JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO");
    int gravityTypes = 0, dripTypes = 0, irrigations = 0;
    while (s.step()) {
        const std::string what = s.text(0) + " / " + s.text(1) + " / " + s.text(2);
        const int interval = static_cast<int>(s.integer(4));
        irrigations +=
            check(run(s.text(0).c_str(), s.text(1).c_str(), s.text(2).c_str(), "76382", "03-01"),
                  s.real(3), interval, what);
        gravityTypes += s.real(3) > 0 ? 1 : 0;
        dripTypes += interval > 0 ? 1 : 0;
    }
    EXPECT_GT(gravityTypes, 5);
    EXPECT_GT(dripTypes, 5);
    EXPECT_GT(irrigations, 50);

    auto minimum = conn->prepare("SELECT LAMINA_MIN FROM SISTEMA WHERE NOMBRE = ?");
    minimum.bind(1, "Gravedad");
    ASSERT_TRUE(minimum.step());
    const double gravityMm = minimum.real(0);
    ASSERT_GT(gravityMm, 0.0);
    const Run furrow = run("Ciclo intermedio", "Gravedad", "TovePapa", "76390", "04-01");
    const Run drip = run("Ciclo intermedio", "Localizado", "TovePapa", "76390", "04-01");
    ASSERT_FALSE(furrow.plan.rows.empty());
    ASSERT_GT(drip.plan.rows.size(), furrow.plan.rows.size());
    check(furrow, gravityMm, 0, "potato in furrows at Saltillo");
    check(drip, 0, 3, "potato under drip at Saltillo");
    // Drip runs every few days on its wetted fraction: adult pecan is irrigated at short
    // intervals, with depths of a few days' use.
    const Run pecan = run("Adulto (8 años o más)", "Localizado", "ToveNogal", "76382", "04-01");
    ASSERT_GT(pecan.plan.rows.size(), 40u);
    for (const auto& row : pecan.plan.rows) {
        EXPECT_LT(std::get<double>(row.values[2]), 4.0);  // cm
    }
}

// Every crop type of every edition on every soil texture, at every station of the season table
// (docs/AGRONOMY.md: La Laguna, the Bajío, the Gulf coast, the northern and central highlands),
// ten-year "Promedio" weather, sown on the model's usual dates: no irrigated season leaves the
// crop more than 3 days beyond its RAW by more than a tenth of its TAW.
TEST_F(CropModels, NoSeasonLeavesTheCropBeyondRawForMoreThanThreeDays) {
    std::vector<std::pair<std::string, double>> soils;
    auto soil = conn->prepare("SELECT NOMBRE, ARENA, ARCILLA, MO, DA FROM SUELO");
    while (soil.step()) {
        soils.emplace_back(soil.text(0),
                           availableWater(soil.real(1), soil.real(2), soil.real(3), soil.real(4)));
    }
    ASSERT_GE(soils.size(), 10u);
    auto s = conn->prepare(
        "SELECT T.ID_TIPO, C.EDICION, T.NOMBRE, S.NOMBRE, T.ID_MODELO FROM TIPO T JOIN SISTEMA S "
        "ON S.ID_SISTEMA = T.ID_SISTEMA JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO");
    const std::map<std::string, std::string> sowing = {
        {"MAIZ", "05-15"},        {"TRIGO", "12-01"},        {"SORGO", "06-15"},
        {"FRIJOL", "07-01"},      {"PAPA", "04-01"},         {"CANA_PLANTA", "12-01"},
        {"CANA_SOCA", "02-01"},   {"NOGAL_PLANTA", "04-01"}, {"NOGAL_JOVEN", "04-01"},
        {"NOGAL_ADULTO", "04-01"}};
    int seasons = 0;
    while (s.step()) {
        for (const char* station :
             {"76382", "76577", "76692", "76471", "76423", "76390", "76675", "76640", "76225"}) {
            for (const auto& [name, ha] : soils) {
                const PlanParams p{s.text(0), station,
                                   "0010-" + sowing.at(s.text(4)) + " 00:00:00.000",
                                   std::to_string(ha), "100"};
                const values::Packet b = getBalance(*conn, p, s.text(1), today);
                // The irrigated season: up to the last irrigation.
                std::size_t last = 0;
                for (std::size_t i = 0; i < b.rows.size(); ++i) {
                    last = std::get<double>(b.rows[i].values[13]) > 0 ? i : last;
                }
                int beyond = 0;
                for (std::size_t i = 0; i <= last; ++i) {
                    const auto& v = b.rows[i].values;
                    beyond += std::get<double>(v[12]) >
                                      std::get<double>(v[11]) + 0.1 * std::get<double>(v[10])
                                  ? 1
                                  : 0;
                }
                EXPECT_LE(beyond, 3) << s.text(2) << " / " << s.text(3) << " / " << s.text(1)
                                     << " at " << station << " on " << name;
                ++seasons;
            }
        }
    }
    EXPECT_GT(seasons, 2000);
}

// A drier profile at sowing never needs less water: the season's net depth does not fall as the
// sowing moisture goes from 100 to 0 %, for every crop type at a dry and a rainy station.
TEST_F(CropModels, DrierSowingMoistureNeverNeedsLessWater) {
    auto s = conn->prepare(
        "SELECT T.ID_TIPO, C.EDICION, T.NOMBRE, S.NOMBRE FROM TIPO T JOIN SISTEMA S ON "
        "S.ID_SISTEMA = T.ID_SISTEMA JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO");
    while (s.step()) {
        for (const char* station : {"76382", "76577"}) {
            double previous = -1;
            for (const char* humedad : {"100", "80", "60", "40", "20", "0"}) {
                const PlanParams p{s.text(0), station, "0010-04-01 00:00:00.000", "0.14056",
                                   humedad};
                double net = 0;
                for (const auto& row : getPlan(*conn, p, s.text(1), today).rows) {
                    net += std::get<double>(row.values[2]);
                }
                EXPECT_GE(net, previous - 1e-9)
                    << s.text(2) << " / " << s.text(3) << " / " << s.text(1) << " at " << station
                    << ", humedad " << humedad;
                previous = net;
            }
        }
    }
}

// "Promedio" is a climatology: at rainy Guanajuato its maize needs no more and no less than the
// spread of the single modelled years it averages (their dry spells are not a daily drizzle).
TEST_F(CropModels, PromedioLiesWithinTheSpreadOfTheYearsItAverages) {
    const std::string sprinkler =
        testsupport::typeId(*conn, "Grano ciclo intermedio", "Aspersión", "ToveGranos");
    auto net = [&](const std::string& fecha) {
        double mm = 0;
        for (const auto& row :
             getPlan(*conn, {sprinkler, "76577", fecha, "0.14056", "100"}, "ToveGranos", today)
                 .rows) {
            mm += std::get<double>(row.values[2]) * 10;
        }
        return mm;
    };
    double lo = 1e9, hi = 0;
    for (int year = today.year - 10; year < today.year; ++year) {
        const double mm = net(std::to_string(year) + "-05-15 00:00:00.000");
        lo = std::min(lo, mm);
        hi = std::max(hi, mm);
    }
    EXPECT_GT(hi - lo, 100.0);  // dry and wet years exist
    const double average = net("0010-05-15 00:00:00.000");
    EXPECT_GE(average, lo);
    EXPECT_LE(average, hi);
}

// A station far hotter than the crop's calibration climate says so in the calendar; the crop's
// own region does not.
TEST_F(CropModels, StationsOutsideTheCalibrationClimateAreNamedInTheMessage) {
    const Run hot = run("Grano primavera-verano", "Aspersión", "ToveGranos", "76382", "06-15");
    ASSERT_FALSE(hot.plan.rows.empty());
    const std::string msg = std::get<std::string>(hot.plan.rows[0].values[5]);
    EXPECT_NE(msg.find("Fuera del clima de calibración: madura en 75 d (FAO-56: 125)."),
              std::string::npos)
        << msg;
    // Potato, whose P-days stall in La Laguna's heat, is cut unripe (the notice shortened where
    // the whole would not fit); and every message of every crop type there, with the longest
    // notices of all, keeps the weather's label whole within its 256 characters.
    const Run potato = run("Ciclo intermedio", "Aspersión", "TovePapa", "76382", "04-01");
    ASSERT_FALSE(potato.plan.rows.empty());
    for (const auto& row : potato.plan.rows) {
        const std::string m = std::get<std::string>(row.values[5]);
        EXPECT_TRUE(m.find("Fuera del clima de calibración: sin madurar a 156 d (FAO-56: 130).") !=
                        std::string::npos ||
                    m.find("Fuera del clima de calibración. Clima") != std::string::npos)
            << m;
    }
    auto s = conn->prepare(
        "SELECT T.NOMBRE, S.NOMBRE, C.EDICION FROM TIPO T JOIN SISTEMA S ON S.ID_SISTEMA = "
        "T.ID_SISTEMA JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO");
    while (s.step()) {
        for (const char* fecha : {"04-01", "12-01"}) {
            const Run r =
                run(s.text(0).c_str(), s.text(1).c_str(), s.text(2).c_str(), "76382", fecha);
            for (const auto& row : r.plan.rows) {
                const std::string m = std::get<std::string>(row.values[5]);
                EXPECT_EQ(m.substr(m.size() - std::min<std::size_t>(m.size(), 13)), "no observado.")
                    << s.text(0) << " / " << s.text(1) << ": " << m;
            }
        }
        // The warmest scenario's notice is the longest: it ends with the rain's change.
        const std::string key = "SSP585-2081-2100";
        const PlanParams p{testsupport::typeId(*conn, s.text(0), s.text(1), s.text(2)), "76382",
                           "2090-04-01 00:00:00.000", "0.14056", "50"};
        for (const auto& row : getPlan(*conn, p, s.text(2), today, &key).rows) {
            const std::string m = std::get<std::string>(row.values[5]);
            EXPECT_EQ(m.substr(m.size() - std::min<std::size_t>(m.size(), 7)), "-6.4 %.")
                << s.text(0) << " / " << s.text(1) << ": " << m;
        }
    }
    const Run home = run("Grano ciclo intermedio", "Aspersión", "ToveGranos", "76577", "05-15");
    for (const auto& row : home.plan.rows) {
        EXPECT_EQ(std::get<std::string>(row.values[5]).find("Fuera del clima"), std::string::npos);
    }
}

}  // namespace
