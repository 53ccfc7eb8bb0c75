// GetPlan's cost without HTTP: the model alone over a season held in memory against the same
// daily loop written bare, and the whole method (crop type, station and weather read from the
// bundled database, the answer's text as the server sends it) for each climate method. These
// repeat one request, whose data stay in the caches: the figures of varied requests over every
// edition and method are bench_server_load's and wrk.sh's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/base/calendar.h"
#include "server/plan/model.h"
#include "server/plan/plancache.h"
#include "server/plan/planner.h"
#include "server/plan/weatherstore.h"
#include "server/service/service.h"
#include "server/service/sessions.h"
#include "server/store/database.h"
#include "wire/codec.h"

namespace {

server::Database& bundled() {
    static server::Database db(TOVENAL_DB_PATH);
    return db;
}

std::string typeId(const char* name, const char* system, const char* edition) {
    auto c = bundled().acquire();
    auto s = c->prepare(
        "SELECT T.ID_TIPO FROM TIPO T JOIN SISTEMA S ON S.ID_SISTEMA = T.ID_SISTEMA JOIN CULTIVO "
        "C ON C.ID_CULTIVO = T.ID_CULTIVO WHERE T.NOMBRE = ? AND S.NOMBRE = ? AND C.EDICION = ?");
    s.bind(1, name).bind(2, system).bind(3, edition);
    s.step();
    return s.text(0);
}

// The season both model benchmarks run: maize at Torreón sown on 2025-03-01, the station's own
// weather from the bundled database, the whole longest season laid out as the model reads it: as
// the planner's cache holds it (each day's ET0 and effective rain derived once, when the station
// was read), and as stored (temperatures and rain only, the model deriving the rest each day).
struct ModelSeason {
    server::model::PlanInput in;
    std::vector<server::model::DayWeather> days;
    std::vector<server::model::DayWeather> stored;
    ModelSeason(const char* type, const char* system, const char* edition) {
        const std::string id = typeId(type, system, edition);
        auto c = bundled().acquire();
        const auto crop = server::loadCropType(*c, id, edition);
        const auto st = server::findStation(*c, 76577);
        in = server::model::PlanInput{
            {*st->latitude, server::serialFromCivil(2025, 3, 1), 0.14056, 60}, crop->params};
        const auto season = server::seasonWeather(*c, 76577, in.sowingDay,
                                                  in.sowingDay + crop->params.maxSeasonDays - 1);
        days.assign(season.days.begin(), season.days.end());
        for (const auto& d : days) {
            stored.push_back({d.tmax, d.tmin, d.precip});
        }
    }
};

const ModelSeason& modelSeason() {
    static const ModelSeason s("Grano ciclo intermedio", "Gravedad", "ToveGranos");
    return s;
}

// Potato at the same station and date: development in P-days, a quarter of the plans asked for.
const ModelSeason& potatoSeason() {
    static const ModelSeason s("Ciclo intermedio", "Gravedad", "TovePapa");
    return s;
}

// A season as GetPlan runs it: the calendar's irrigations only.
void irrigationsOf(benchmark::State& state, const ModelSeason& s) {
    int days = 0;
    for (auto _ : state) {
        auto r = server::model::simulate(s.in, s.days, server::model::Keep::Irrigations);
        days = r.seasonDays;
        benchmark::DoNotOptimize(r);
    }
    state.counters["days"] = days;
}

void BM_ModelSeason(benchmark::State& state) {
    irrigationsOf(state, modelSeason());
}
BENCHMARK(BM_ModelSeason);

// The same for potato, whose day's thermal time is its P-days.
void BM_ModelSeasonPotato(benchmark::State& state) {
    irrigationsOf(state, potatoSeason());
}
BENCHMARK(BM_ModelSeasonPotato);

// The same over the stored days, each day's ET0 and effective rain derived by the model.
void BM_ModelSeasonStoredDays(benchmark::State& state) {
    const ModelSeason& s = modelSeason();
    for (auto _ : state) {
        auto r = server::model::simulate(s.in, s.stored, server::model::Keep::Irrigations);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ModelSeasonStoredDays);

// As GetBalance runs it: every day's state kept.
void BM_ModelSeasonDays(benchmark::State& state) {
    const ModelSeason& s = modelSeason();
    for (auto _ : state) {
        auto r = server::model::simulate(s.in, s.days, server::model::Keep::Days);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ModelSeasonDays);

// The floor BM_ModelSeason is held to: the same FAO-56 daily loop over the same season, written
// bare for this crop (degree-days, no drip, no season bounds): the same terms in the same order,
// so the same irrigations on the same days (checked before timing), in locals, with none of the
// model's bookkeeping (no validation, no record of each day or of why an irrigation fell where it
// did, no stage names, no percolation ledger).
struct BareSeason {
    int irrigations = 0;
    int days = 0;
    std::array<int, 64> day{};
    std::array<double, 64> depthCm{};
};

double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

BareSeason bareSeason(const server::model::PlanInput& in,
                      const std::vector<server::model::DayWeather>& weather,
                      const std::array<double, 366>& ra) {
    const auto& c = in.crop;
    BareSeason out;
    const double dry = 1.0 - in.humedad / 100.0;
    const double tawPerMetre = 1000.0 * in.ha * in.wettedFraction;
    double g = 0;
    double dep = 0;
    bool call = false;
    bool atSowing = false;
    std::size_t k = 1;  // the Kc segment: development never goes back
    int year = server::civilFromSerial(in.sowingDay).year;
    int doy = server::dayOfYear(in.sowingDay);
    for (std::size_t i = 0; i < weather.size() && static_cast<int>(i) < c.maxSeasonDays; ++i) {
        const auto& w = weather[i];
        if (i > 0 && ++doy > (server::isLeap(year) ? 366 : 365)) {
            doy = 1;
            ++year;
        }
        g += std::max(0.0, (std::min(w.tmax, c.tumax) + std::max(w.tmin, c.tumin)) / 2.0 - c.tumin);
        const double x = g / c.gddTotal;
        double kc = c.kc.front().kc;
        if (x > c.kc.front().x) {
            while (k < c.kc.size() && !(x <= c.kc[k].x)) {
                ++k;
            }
            if (k == c.kc.size()) {
                kc = c.kc.back().kc;
            } else {
                const auto& a = c.kc[k - 1];
                const auto& b = c.kc[k];
                kc = a.kc + (b.kc - a.kc) * (x - a.x) / (b.x - a.x);
            }
        }
        // The weather's own ET0 and effective rain when it carries them, as the cache's days do.
        const double et0 = w.et0 >= 0 ? w.et0
                           : w.tmax <= w.tmin
                               ? 0.0
                               : std::max(0.0, 0.0023 * ((w.tmax + w.tmin) / 2.0 + 17.8) *
                                                   std::sqrt(w.tmax - w.tmin) * 0.408 *
                                                   ra[static_cast<std::size_t>(doy - 1)]);
        const double etc = kc * et0;
        const double zr =
            x <= c.xRootStart
                ? c.zr0
                : c.zr0 + (c.prmax - c.zr0) *
                              std::clamp((x - c.xRootStart) / (c.xRoot - c.xRootStart), 0.0, 1.0);
        const double taw = 1000.0 * in.ha * in.wettedFraction * zr;
        const double p = std::clamp(c.pTable + 0.04 * (5.0 - etc), 0.1, 0.8);
        const double raw = p * taw;
        const double rain = std::max(0.0, w.precip);
        const double eff = w.effectivePrecip >= 0 ? w.effectivePrecip
                           : rain < 0.2 * et0     ? 0.0
                                                  : rain;
        if (i == 0) {
            dep = dry * taw;
            const double below = dry * tawPerMetre * std::max(0.0, c.prmax - zr);
            if (dep + below > 0) {
                dep += below;
                call = atSowing = true;
            }
        }
        double irr = 0;
        if (call) {
            const double refill = atSowing ? dep : dep + etc - eff;
            const double depth = round2(std::max(refill, in.minNetDepthMm) / 10.0);
            if (round2(refill / 10.0) > 0 && (atSowing || x < c.xNoIrrigation) &&
                out.irrigations < 64) {
                out.day[static_cast<std::size_t>(out.irrigations)] =
                    in.sowingDay + static_cast<int>(i);
                out.depthCm[static_cast<std::size_t>(out.irrigations++)] = depth;
                irr = depth * 10.0;
            }
            call = false;
        }
        // The sowing irrigation comes before the day, which then starts at field capacity.
        const bool before = i == 0 && irr > 0;
        const double previous = before ? std::max(0.0, dep - irr) : dep;
        const double applied = before ? 0.0 : irr;
        atSowing = false;
        const double start = std::max(0.0, previous - applied);
        double ks = 1.0;
        if (start > raw && taw > 0) {
            ks = std::clamp((taw - start) / ((1.0 - p) * taw), 0.0, 1.0);
        }
        const double wet = previous - applied - eff;
        double eta = ks * etc;
        if (eta > taw - wet && etc > 0) {
            eta = std::max(0.0, taw - wet);
        }
        dep = std::max(0.0, wet + eta);
        out.days = static_cast<int>(i) + 1;
        if (x >= 1.0) {
            break;
        }
        const bool reached = dep > 0 && dep >= raw;
        if ((reached || (etc > 0 && dep + etc > raw + 0.1 * taw)) && x < c.xNoIrrigation) {
            call = true;
        }
    }
    return out;
}

void BM_BareDailyLoop(benchmark::State& state) {
    const ModelSeason& s = modelSeason();
    std::array<double, 366> ra{};
    for (int j = 1; j <= 366; ++j) {
        ra[static_cast<std::size_t>(j - 1)] =
            server::model::extraterrestrialRadiation(s.in.latitudeDeg, j);
    }
    // Only a loop that plans what the model plans is a fair floor for it.
    const auto model = server::model::simulate(s.in, s.days, server::model::Keep::Irrigations);
    const BareSeason bare = bareSeason(s.in, s.days, ra);
    bool same = bare.days == model.seasonDays &&
                bare.irrigations == static_cast<int>(model.irrigations.size());
    for (std::size_t i = 0; same && i < model.irrigations.size(); ++i) {
        same = bare.day[i] == model.irrigations[i].day &&
               bare.depthCm[i] == model.irrigations[i].depthCm;
    }
    if (!same) {
        state.SkipWithError("the bare loop does not plan what the model plans");
        return;
    }
    for (auto _ : state) {
        auto r = bareSeason(s.in, s.days, ra);
        benchmark::DoNotOptimize(r);
    }
    state.counters["days"] = bare.days;
    state.counters["irrigations"] = bare.irrigations;
}
BENCHMARK(BM_BareDailyLoop);

// A cold station: its whole record read from the database into the form plans read (one pass
// over its rows, each day's ET0 derived), as the first plan of a station after a weather write
// pays it. 18,263 days for the bundled stations.
void BM_StationWeatherLoad(benchmark::State& state) {
    auto c = bundled().acquire();
    server::PlanCache::Generation* current = server::planCache(*c)->current(*c);
    int days = 0;
    for (auto _ : state) {
        server::PlanCache::Generation g;  // a new generation each time: nothing loaded yet
        g.stations = current->stations;
        const auto w = server::stationWeather(*c, g, 76577);
        days = w->size();
        benchmark::DoNotOptimize(w);
    }
    state.counters["days"] = days;
}
BENCHMARK(BM_StationWeatherLoad)->Unit(benchmark::kMillisecond);

void getPlan(benchmark::State& state, const char* type, const char* system, const char* edition,
             const char* station, const char* fecha) {
    const std::string id = typeId(type, system, edition);
    const server::PlanParams p{id, station, fecha, "0.14056", "60"};
    // The answer's text as the server sends it (planAnswer), not the packet of the tests.
    for (auto _ : state) {
        auto c = bundled().acquire();
        auto plan = server::planAnswer(*c, p, edition, server::CivilDate{2026, 6, 1});
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK_CAPTURE(getPlan, maize_year, "Grano ciclo intermedio", "Gravedad", "ToveGranos", "76577",
                  "2025-03-01 00:00:00.000");
// The same from eight request threads at once, as the server runs it.
BENCHMARK_CAPTURE(getPlan, maize_year_8threads, "Grano ciclo intermedio", "Gravedad", "ToveGranos",
                  "76577", "2025-03-01 00:00:00.000")
    ->Threads(8)
    ->UseRealTime();
BENCHMARK_CAPTURE(getPlan, maize_average10, "Grano ciclo intermedio", "Gravedad", "ToveGranos",
                  "76577", "0010-03-01 00:00:00.000");
BENCHMARK_CAPTURE(getPlan, cane_full_year, "Planta", "Gravedad", "ToveCana", "76692",
                  "2024-12-01 00:00:00.000");

// The whole request as the server handles it, without sockets: session, route, plan and the
// answer's text. This is the in-process figure of a GetPlan.
struct InProcess {
    server::SessionStore sessions;
    server::Service service;
    std::string pragma;

    InProcess()
        : service(bundled(), sessions, nullptr, server::ServiceOptions{[] {
                      return server::CivilDate{2026, 6, 1};
                  }}) {
        server::Request connect;
        connect.method = "POST";
        connect.target = "/datasnap/rest/DSAdmin/%22Connect%22/";
        connect.body = R"({"ServerConnection":"TsmModulo.GetConnectionToveGranos"})";
        const auto r = service.handle(connect);
        pragma = wire::sessionRequestPragma(*wire::sessionFromPragma(r.pragma));
    }
};

void handled(benchmark::State& state, const char* method, const char* fecha) {
    static InProcess server;
    const std::string id = typeId("Grano ciclo intermedio", "Gravedad", "ToveGranos");
    server::Request req;
    req.method = "GET";
    req.target =
        wire::methodPath("datasnap/", "TsmModulo", method, {id, "76577", fecha, "0.14056", "60"});
    req.pragma = server.pragma;
    for (auto _ : state) {
        auto r = server.service.handle(req);
        if (r.status != 200) {
            state.SkipWithError(r.body.c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK_CAPTURE(handled, request_maize_year, "GetPlan", "2025-03-01 00:00:00.000");
BENCHMARK_CAPTURE(handled, request_maize_average10, "GetPlan", "0010-03-01 00:00:00.000");
// The daily balance of the same season: one row per day instead of one per irrigation.
BENCHMARK_CAPTURE(handled, balance_maize_year, "GetBalance", "2025-03-01 00:00:00.000");

// A fixed number of requests and nothing else, for callgrind's instruction counts:
//   valgrind --tool=callgrind --toggle-collect='server::Service::handle*'
//       bench_server --requests 1000 0010-03-01 [GetBalance]   (one command line;
//       GetPlanEscenario with 2050-03-01 plans the scenario SSP245-2041-2060)
// (the first request, which fills the caches, is left out of the count by running one before).
int fixedRequests(int n, const char* year, const char* method) {
    InProcess server;
    const std::string id = typeId("Grano ciclo intermedio", "Gravedad", "ToveGranos");
    server::Request req;
    req.method = "GET";
    std::vector<std::string> params{id, "76577", std::string(year) + " 00:00:00.000", "0.14056",
                                    "60"};
    if (std::string(method).find("Escenario") != std::string::npos) {
        params.emplace_back("SSP245-2041-2060");  // a sowing year of 2041-2060
    }
    req.target = wire::methodPath("datasnap/", "TsmModulo", method, params);
    req.pragma = server.pragma;
    for (int i = 0; i < n; ++i) {
        if (server.service.handle(req).status != 200) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--requests") {
        return fixedRequests(std::atoi(argv[2]), argv[3], argc == 5 ? argv[4] : "GetPlan");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
