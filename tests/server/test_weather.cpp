// Observed daily files in the national weather service's format, and what the store makes of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "server/base/calendar.h"
#include "server/builder/smnimport.h"
#include "server/plan/plancache.h"
#include "server/plan/planner.h"
#include "server/plan/weatherstore.h"
#include "support.h"
#include "wire/codec.h"

namespace {

using namespace server;

// A daily file: the service's header, then one row per day from `from` to `to` with fixed values.
std::string smnFile(CivilDate from, CivilDate to, const std::string& tmax, const std::string& tmin,
                    const std::string& precip) {
    std::ostringstream s;
    s << "CONAGUA - SERVICIO METEOROLÓGICO NACIONAL\n"
         "ESTACIÓN     : 11025\nNOMBRE       : GUANAJUATO\nESTADO       : GUANAJUATO\n"
         "LATITUD      : 21.017 °\nLONGITUD     : -101.250 °\nALTITUD      : 2050 msnm\n\n"
         "                  PRECIP  EVAP    TMAX    TMIN\n"
         "FECHA\tPRECIP\tEVAP\tTMAX\tTMIN\n";
    for (int d = serialFromCivil(from.year, from.month, from.day);
         d <= serialFromCivil(to.year, to.month, to.day); ++d) {
        s << isoDate(d) << '\t' << precip << "\tNulo\t" << tmax << '\t' << tmin << "\r\n";
    }
    return s.str();
}

TEST(ObservedFile, ReadsRowsWithNuloAndSkipsTheHeader) {
    std::istringstream in(
        "ESTACION : 1\nFECHA\tPRECIP\tEVAP\tTMAX\tTMIN\n"
        "2020-01-02\t0.5\tNULO\t25.5\t3\n"
        "01/01/2020\tnulo\t2.1\tNULO\t4.5\n"
        "2020-01-03\t2000\t0\t80\t5\n"
        "2020-01-04\t0\t0\t10\t15\n");
    const ObservedFile f = parseObservedWeather(in);
    ASSERT_EQ(f.days.size(), 4u);
    EXPECT_EQ(f.days[0].serial, serialFromCivil(2020, 1, 1));  // sorted, both date forms
    EXPECT_FALSE(f.days[0].precip);
    EXPECT_FALSE(f.days[0].tmax);
    EXPECT_EQ(*f.days[0].tmin, 4.5);
    EXPECT_EQ(*f.days[1].precip, 0.5);
    EXPECT_EQ(*f.days[1].tmax, 25.5);
    // Impossible values are taken as missing and counted: 2000 mm, 80 C, a maximum under the
    // minimum.
    EXPECT_FALSE(f.days[2].precip);
    EXPECT_FALSE(f.days[2].tmax);
    EXPECT_EQ(*f.days[2].tmin, 5);
    EXPECT_FALSE(f.days[3].tmax);
    EXPECT_FALSE(f.days[3].tmin);
    EXPECT_EQ(f.discarded, 4);
}

TEST(ObservedFile, MalformedRowsAreRefusedWithTheirLine) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"FECHA\tPRECIP\tEVAP\tTMAX\tTMIN\n2020-01-01\t1\t2\t3\n", "línea 2"},
        {"2020-01-01\tx\t2\t30\t10\n", "PRECIP 'x'"},
        {"2020-02-30\t1\t2\t30\t10\n", "fecha no válida"},
        {"2020-01-01\t1\t2\t30\t10\n2020-01-01\t1\t2\t30\t10\n", "fecha repetida"},
        {"solo texto\n", "no tiene filas"},
        {"2020-01-01\t1\t2\t30;DROP\t10\n", "TMAX"},
    };
    for (const auto& [text, message] : cases) {
        std::istringstream in(text);
        try {
            parseObservedWeather(in);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(ObservedFile, ImportReplacesTheModelForThatStationOnly) {
    testsupport::TempDir dir;
    Database db(testsupport::copyOfBundledDb(dir));
    auto c = db.acquire();
    const std::string file = dir.file("dia11025.txt");
    testsupport::writeFile(file, smnFile({2023, 1, 1}, {2024, 12, 31}, "28", "12", "0"));
    const ImportReport r = importObservedWeather(*c, 76577, file);
    EXPECT_EQ(r.days, 365 + 366);
    EXPECT_EQ(r.firstDay, serialFromCivil(2023, 1, 1));
    EXPECT_EQ(r.missingValues, 0);
    auto s = c->prepare("SELECT COUNT(*), SUM(MODELADO) FROM CLIMA WHERE ID_ESTACION = ?");
    s.bind(1, 76577);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.integer(0), 731);
    EXPECT_EQ(s.integer(1), 0);
    auto o = c->prepare("SELECT ORIGEN FROM ESTACION WHERE ID_ESTACION = 76577");
    ASSERT_TRUE(o.step());
    EXPECT_EQ(o.text(0), "observado");
    // Another station keeps its modelled series.
    const Series other =
        loadSeries(*c, 76423, serialFromCivil(2023, 1, 1), serialFromCivil(2023, 1, 31));
    EXPECT_EQ(other.modelledDays, 31);
    EXPECT_THROW(importObservedWeather(*c, 12345, file), std::runtime_error);
}

TEST(WeatherStore, CompleteYearsAndCalendarMeans) {
    testsupport::TempDir dir;
    Database db(testsupport::copyOfBundledDb(dir));
    auto c = db.acquire();
    std::string text = smnFile({2021, 1, 1}, {2021, 12, 31}, "30", "10", "2");
    // Header lines in between are skipped like the first ones.
    text += smnFile({2022, 1, 1}, {2022, 12, 31}, "20", "6", "0");
    text += smnFile({2023, 1, 1}, {2023, 12, 31}, "NULO", "6", "0");
    const std::string file = dir.file("obs.txt");
    testsupport::writeFile(file, text);
    importObservedWeather(*c, 76577, file);
    // 2023 lacks its maxima: the complete years before 2026 are 2022 and 2021.
    EXPECT_EQ(lastCompleteYears(*c, 76577, 2026, 5), (std::vector<int>{2022, 2021}));
    EXPECT_EQ(lastCompleteYears(*c, 76577, 2022, 5), (std::vector<int>{2021}));
    const CalendarMeans m = *calendarMeans(*c, 76577, {2022, 2021});
    const auto& jan = m.byDay[static_cast<std::size_t>(calendarIndex(1, 15))];
    EXPECT_DOUBLE_EQ(jan.tmax, 25.0);
    EXPECT_DOUBLE_EQ(jan.tmin, 8.0);
    EXPECT_DOUBLE_EQ(jan.precip, 1.0);
    EXPECT_TRUE(m.observed);
    EXPECT_FALSE(m.modelled);
    // Neither year has 29 February: it takes the 28th's mean.
    EXPECT_DOUBLE_EQ(m.byDay[static_cast<std::size_t>(calendarIndex(2, 29))].tmax, 25.0);
    const Series s =
        loadSeries(*c, 76577, serialFromCivil(2023, 12, 30), serialFromCivil(2024, 1, 2));
    ASSERT_EQ(s.days.size(), 4u);
    EXPECT_FALSE(s.days[0]);  // 2023 has no maximum
    EXPECT_FALSE(s.days[2]);  // 2024 is not in the file
}

// Plans read crop types, stations and weather from memory. What they show must follow every
// change of the database: through this server's own pool, or made by another process (here a
// second pool on the same file), and agree with a connection that reads the tables each time.
class CachedPlans : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string file = testsupport::copyOfBundledDb(dir);
    Database server{file};
    Database other{file};  // another server, or the import command, on the same file
    std::string maize;
    CivilDate today{2026, 6, 1};

    void SetUp() override {
        auto c = server.acquire();
        maize = testsupport::typeId(*c, "Grano ciclo intermedio", "Gravedad", "ToveGranos");
    }
    PlanParams params(const char* fecha) const {
        return PlanParams{maize, "76577", fecha, "0.14056", "40"};
    }
    std::string cached(const char* fecha) {
        auto c = server.acquire();
        return planAnswer(*c, params(fecha), "ToveGranos", today);
    }
    // The same answer from the tables, and through the JSON library's encoding of the packet.
    std::string direct(const char* fecha) {
        Connection c(file, true);
        const std::string text = planAnswer(c, params(fecha), "ToveGranos", today);
        EXPECT_EQ(text, wire::resultEnvelope(nlohmann::json::array(
                            {wire::encodeTable(getPlan(c, params(fecha), "ToveGranos", today))})));
        return text;
    }
    // Another process's commit reaches the cache within a moment (SQLite: the next look, 1 ms
    // after the last; PostgreSQL: when its notice arrives), not necessarily by the very next
    // request: the plan as this server answers once `seen` holds, or after 10 s.
    std::string once(const char* fecha, const std::function<bool(const std::string&)>& seen) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string text = cached(fecha);
        while (!seen(text) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            text = cached(fecha);
        }
        return text;
    }
    void expectSame(const char* what) {
        for (const char* fecha : {"2025-03-01 00:00:00.000", "0007-04-10 00:00:00.000"}) {
            EXPECT_EQ(cached(fecha), direct(fecha)) << what << ", " << fecha;
        }
    }
};

TEST_F(CachedPlans, FollowChangesOfAnyWriterOnTheFile) {
    const std::string before = cached("2025-03-01 00:00:00.000");
    expectSame("at start");
    other.acquire()->exec("UPDATE TIPO SET PRMAX = 0.6 WHERE ID_TIPO = '" + maize + "'");
    EXPECT_NE(once("2025-03-01 00:00:00.000", [&](const std::string& t) { return t != before; }),
              before);
    expectSame("crop type changed by another process");

    std::ostringstream obs;
    obs << "FECHA\tPRECIP\tEVAP\tTMAX\tTMIN\n";
    for (int d = serialFromCivil(2015, 1, 1); d <= serialFromCivil(2025, 12, 31); ++d) {
        obs << isoDate(d) << "\t0.5\tNULO\t" << 27 + d % 5 << "\t" << 9 + d % 3 << '\n';
    }
    testsupport::writeFile(dir.file("obs.txt"), obs.str());
    importObservedWeather(*other.acquire(), 76577, dir.file("obs.txt"));
    const std::string imported = direct("0007-04-10 00:00:00.000");
    EXPECT_EQ(once("0007-04-10 00:00:00.000", [&](const std::string& t) { return t == imported; }),
              imported);
    EXPECT_NE(imported.find("observado."), std::string::npos);
    expectSame("weather imported by another process");

    // Through this server's own pool: one connection writes, the next request reads.
    server.acquire()->exec("UPDATE ESTACION SET LATITUD = 30 WHERE ID_ESTACION = 76577");
    expectSame("station changed through the server's pool");
    {
        auto c = server.acquire();  // a long request that writes and then plans
        c->exec(
            "UPDATE MODELO_ETAPA SET NOMBRE = 'Floración € y grano ő, una etapa de nombre "
            "largo que no cabe en la columna' WHERE GDD_INICIO > 0");
        const std::string text =
            planAnswer(*c, params("2025-03-01 00:00:00.000"), "ToveGranos", today);
        EXPECT_NE(text.find("Floración € y grano ő, una etapa de nombre largo qu\""),
                  std::string::npos)
            << text.substr(0, 400);
    }
    expectSame("stage names outside Latin-1, kept and cut to the column");

    // Text that JSON escapes, before, inside and after runs of eight plain bytes.
    server.acquire()->exec(
        "UPDATE MODELO_ETAPA SET NOMBRE = '\"Grano\" lechoso \\ de 8 bytes\t\x01x\"' WHERE "
        "GDD_INICIO > 0");
    expectSame("stage names that JSON escapes");
    EXPECT_NE(
        cached("2025-03-01 00:00:00.000").find(R"("\"Grano\" lechoso \\ de 8 bytes\t\u0001x\"")"),
        std::string::npos);
}

// A station's weather costs milliseconds to read: it is kept across the catalogue's writes that
// leave the weather alone, and read again after a weather write by this server or another
// process, or when the station's latitude (which its days' ET0 depends on) changed.
TEST_F(CachedPlans, KeepTheWeatherAcrossWritesThatLeaveItAlone) {
    // The copy is held, so that a new one cannot take its address.
    struct Seen {
        std::uint64_t generation = 0;
        std::shared_ptr<const StationWeather> weather;
    };
    const auto look = [&] {
        auto c = server.acquire();
        PlanCache::Generation* g = planCache(*c)->current(*c);
        return Seen{g->number, stationWeather(*c, *g, 76577)};
    };
    const char* year = "2025-03-01 00:00:00.000";
    const std::string first = cached(year);
    const Seen start = look();
    ASSERT_NE(start.weather, nullptr);

    server.acquire()->exec("UPDATE TIPO SET PRMAX = 0.6 WHERE ID_TIPO = '" + maize + "'");
    const Seen crop = look();
    EXPECT_GT(crop.generation, start.generation);
    EXPECT_EQ(crop.weather, start.weather) << "a crop edit read the weather again";
    expectSame("crop edited, weather kept");
    // Another process's write is seen by a later request, not necessarily the next one.
    const std::string shallow = cached(year);
    other.acquire()->exec("UPDATE TIPO SET PRMAX = 0.8 WHERE ID_TIPO = '" + maize + "'");
    EXPECT_NE(once(year, [&](const std::string& t) { return t != shallow; }), shallow);
    EXPECT_EQ(look().weather, start.weather) << "another process's catalogue edit";

    // One day's maximum, through this server's pool: the next request reads the new value.
    const int day = serialFromCivil(2025, 3, 10);
    const std::string setDay =
        "UPDATE CLIMA SET TMAX10 = TMAX10 + 80 WHERE ID_ESTACION = 76577 AND "
        "FECHA = " +
        std::to_string(day);
    const std::string before = cached(year);
    server.acquire()->exec(setDay);
    const Seen edited = look();
    EXPECT_NE(edited.weather, start.weather);
    EXPECT_NE(cached(year), before);
    expectSame("weather edited through the server's pool");
    const std::string mine = cached(year);

    // The same edit by another process.
    other.acquire()->exec(setDay);
    EXPECT_NE(once(year, [&](const std::string& t) { return t != mine; }), mine);
    const Seen theirs = look();
    EXPECT_NE(theirs.weather, edited.weather);
    expectSame("weather edited by another process");

    // The station's latitude: the same rows, other ET0.
    const std::string north = cached(year);
    server.acquire()->exec("UPDATE ESTACION SET LATITUD = -LATITUD WHERE ID_ESTACION = 76577");
    EXPECT_NE(look().weather, theirs.weather);
    EXPECT_NE(cached(year), north);
    expectSame("latitude changed");
    EXPECT_NE(first, cached(year));
}

}  // namespace

namespace {

// PostgreSQL tells a server of every change, so that a plan asks nothing of the store; a store
// whose trigger does not tell (left so by a server that could not migrate it) is asked per
// request and still followed at once.
TEST(Stores, PostgresTellsOfChangesAndAnOlderTriggerIsAskedInstead) {
    if (!testsupport::onPostgres()) {
        GTEST_SKIP() << "only PostgreSQL tells of changes";
    }
    testsupport::TempDir dir;
    const std::string address = testsupport::copyOfBundledDb(dir);
    auto generationOf = [](server::Database& db) {
        auto c = db.acquire();
        return c->generation();
    };
    {
        server::Database db(address);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!db.toldOfChanges() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(db.toldOfChanges());
        const auto before = generationOf(db);
        server::Database other(address);
        other.acquire()->exec("UPDATE ESTACION SET LATITUD = 30 WHERE ID_ESTACION = 76577");
        auto now = generationOf(db);
        for (int i = 0; i < 10000 && now == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            now = generationOf(db);
        }
        EXPECT_GT(now, before);
    }
    server::Connection(address, false)
        .exec(
            "CREATE OR REPLACE FUNCTION TOVENAL_CAMBIO() RETURNS trigger LANGUAGE plpgsql AS "
            "$f$ BEGIN UPDATE CAMBIOS SET N = N + 1; RETURN NULL; END $f$");
    server::Database quiet(address);
    EXPECT_FALSE(quiet.toldOfChanges());
    const auto before = generationOf(quiet);
    server::Database(address).acquire()->exec(
        "UPDATE ESTACION SET LATITUD = 31 WHERE ID_ESTACION = 76577");
    EXPECT_GT(generationOf(quiet), before);
}

// A PostgreSQL database of an 8-bit encoding could not keep every text an editor writes: the
// server refuses it when opening it, naming its encoding, rather than at some later write.
TEST(Stores, APostgresDatabaseNotInUtf8IsRefusedNamingItsEncoding) {
    if (!testsupport::onPostgres()) {
        GTEST_SKIP() << "sólo con PostgreSQL";
    }
    const std::string lectura = testsupport::bundledDb();
    const auto address = [&](const std::string& database) {
        std::string a = lectura;
        return a.replace(a.find("tovenal_lectura"), std::string("tovenal_lectura").size(),
                         database);
    };
    const std::string name = "latin1_" + std::to_string(std::random_device{}());
    server::Connection(address("postgres"), false)
        .exec("CREATE DATABASE " + name +
              " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
    try {
        server::Database db(address(name));
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("usa la codificación LATIN1"), std::string::npos)
            << e.what();
    }
    server::Connection(address("postgres"), false).exec("DROP DATABASE " + name);
}

// An address the server cannot use is refused with a message that names it without its password.
TEST(Stores, APostgresAddressIsShownWithoutItsPassword) {
    const std::string address =
        "postgresql://tovenal:s3creta@localhost/tovenal?host=/nonexistent&password=otra";
    try {
        server::Database db(address);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("postgresql://tovenal:***@localhost/tovenal"), std::string::npos)
            << what;
        EXPECT_EQ(what.find("s3creta"), std::string::npos) << what;
        EXPECT_EQ(what.find("otra"), std::string::npos) << what;
    }
}

}  // namespace

namespace {

// A database of the first schema, whose weather went with a deleted station, is brought up to
// date when a server opens it for writing; one of a newer schema than the server's is refused.
TEST(Stores, OlderSchemasAreMigratedAndNewerOnesRefused) {
    testsupport::TempDir dir;
    const std::string db = testsupport::copyOfBundledDb(dir);
    {
        server::Connection c(db, false);
        c.exec(c.postgres()
                   ? "ALTER TABLE CLIMA DROP CONSTRAINT clima_id_estacion_fkey, ADD CONSTRAINT "
                     "clima_id_estacion_fkey FOREIGN KEY (ID_ESTACION) REFERENCES ESTACION "
                     "(ID_ESTACION) ON DELETE CASCADE"
                   : "PRAGMA foreign_keys = OFF; CREATE TABLE VIEJO (ID_ESTACION INTEGER NOT NULL "
                     "REFERENCES ESTACION (ID_ESTACION) ON DELETE CASCADE, FECHA INTEGER NOT NULL, "
                     "TMAX10 INTEGER, TMIN10 INTEGER, PRECIP10 INTEGER, MODELADO INTEGER NOT NULL, "
                     "PRIMARY KEY (ID_ESTACION, FECHA)) WITHOUT ROWID; INSERT INTO VIEJO SELECT * "
                     "FROM CLIMA; DROP TABLE CLIMA; ALTER TABLE VIEJO RENAME TO CLIMA");
        // Nor had it the plan model's later columns.
        c.exec(
            "ALTER TABLE MODELO DROP COLUMN X_RAIZ_INICIO; ALTER TABLE MODELO DROP COLUMN "
            "DIAS_TABLA; ALTER TABLE MODELO DROP COLUMN PW; ALTER TABLE SISTEMA DROP COLUMN "
            "INTERVALO");
        c.exec("UPDATE METADATOS SET VALOR = '1' WHERE CLAVE = 'esquema'");
    }
    const auto count = [](server::Connection& c, const char* sql) {
        auto s = c.prepare(sql);
        return s.step() ? s.integer(0) : -1;
    };
    std::int64_t days = 0;
    {
        server::Database opened(db);
        auto c = opened.acquire();
        EXPECT_EQ(count(*c, "SELECT VALOR FROM METADATOS WHERE CLAVE = 'esquema'"),
                  server::schemaVersion());
        days = count(*c, "SELECT COUNT(*) FROM CLIMA WHERE ID_ESTACION = 76577");
        EXPECT_GT(days, 0);
        EXPECT_THROW(c->exec("DELETE FROM ESTACION WHERE ID_ESTACION = 76577"), server::SqlError);
        EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM CLIMA WHERE ID_ESTACION = 76577"), days);
        // The added columns take the defaults that keep the old calendars.
        EXPECT_EQ(count(*c,
                        "SELECT COUNT(*) FROM MODELO WHERE X_RAIZ_INICIO = 0 AND "
                        "DIAS_TABLA = 0 AND PW = 100"),
                  count(*c, "SELECT COUNT(*) FROM MODELO"));
        EXPECT_EQ(count(*c, "SELECT MAX(INTERVALO) FROM SISTEMA"), 0);
        // Weather writes are counted, so that servers know when to read the weather again.
        const char* weatherWrites = "SELECT VALOR FROM METADATOS WHERE CLAVE = 'cambios_clima'";
        const std::int64_t writes = count(*c, weatherWrites);
        EXPECT_GE(writes, 0);
        c->exec(
            "UPDATE CLIMA SET TMAX10 = TMAX10 + 1 WHERE ID_ESTACION = 76577 AND FECHA = "
            "(SELECT MIN(FECHA) FROM CLIMA WHERE ID_ESTACION = 76577)");
        EXPECT_GT(count(*c, weatherWrites), writes);
        const server::PlanParams p{
            testsupport::typeId(*c, "Grano ciclo intermedio", "Localizado", "ToveGranos"), "76577",
            "0010-05-15 00:00:00.000", "0.14", "100"};
        EXPECT_FALSE(
            server::getPlan(*c, p, "ToveGranos", server::CivilDate{2026, 6, 1}).rows.empty());
        c->exec("UPDATE METADATOS SET VALOR = '99' WHERE CLAVE = 'esquema'");
    }
    try {
        server::Database newer(db);
        ADD_FAILURE() << "a newer schema was opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("versión de esquema 99"), std::string::npos)
            << e.what();
    }
}

// Each thread sets its connection aside for its next request; the bound on connections still
// holds, and a connection set aside by one thread serves another that would otherwise wait.
TEST(Stores, ConnectionsSetAsideByAThreadServeOthersWithinTheBound) {
    testsupport::TempDir dir;
    const std::string file = testsupport::copyOfBundledDb(dir);
    const auto within = [](std::future<void>& f) {
        return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    {
        Database db(file, 1);
        db.acquire()->prepare("SELECT 1").step();  // left in this thread's slot
        auto other = std::async(std::launch::async, [&] { db.acquire()->prepare("SELECT 1"); });
        ASSERT_TRUE(within(other)) << "the only connection sat in another thread's slot";
        other.get();
        // Held here while the other thread asks: given back, it goes to the waiter.
        auto lease = db.acquire();
        auto waiter = std::async(std::launch::async, [&] { db.acquire()->prepare("SELECT 1"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        { [[maybe_unused]] auto done = std::move(lease); }
        ASSERT_TRUE(within(waiter)) << "a waiter was left waiting for a connection set aside";
        waiter.get();
    }
    {
        // Threads that take turns share one connection rather than open one each.
        Database db(file, 16);
        std::set<const Connection*> seen;
        for (int t = 0; t < 6; ++t) {
            std::async(std::launch::async, [&] {
                auto lease = db.acquire();
                seen.insert(&*lease);
            }).get();
        }
        EXPECT_EQ(seen.size(), 1U);
    }
    // Many threads over three connections: no connection is ever lent to two at once.
    Database db(file, 3);
    std::mutex mutex;
    std::map<const Connection*, int> inUse;
    std::atomic<int> clashes{0};
    std::vector<std::future<void>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 200; ++i) {
                auto lease = db.acquire();
                const Connection* c = &*lease;
                {
                    std::lock_guard lock(mutex);
                    clashes += inUse[c]++ != 0 ? 1 : 0;
                }
                auto s = lease->prepare("SELECT COUNT(*) FROM ESTACION");
                EXPECT_TRUE(s.step());
                std::lock_guard lock(mutex);
                --inUse[c];
            }
        }));
    }
    for (auto& f : threads) {
        ASSERT_TRUE(within(f));
        f.get();
    }
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_LE(inUse.size(), 3U);
}

}  // namespace
