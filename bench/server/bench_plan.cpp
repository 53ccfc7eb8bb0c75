// GetPlan's cost without HTTP: the model alone over a season held in memory, and the whole method
// (crop type, station and weather read from the bundled database) for each climate method.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/base/calendar.h"
#include "server/plan/model.h"
#include "server/plan/planner.h"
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

void BM_ModelSeason(benchmark::State& state) {
    const std::string id = typeId("Grano ciclo intermedio", "Gravedad", "ToveGranos");
    server::CropType crop;
    {
        auto c = bundled().acquire();
        crop = server::loadCropType(*c, id, "ToveGranos");
    }
    server::model::PlanInput in{crop.params, 21.0, server::serialFromCivil(2025, 3, 1), 0.14, 60};
    std::vector<server::model::DayWeather> days;
    for (int i = 0; i < 365; ++i) {
        days.push_back({28.0 + (i % 7), 11.0 + (i % 5), i % 9 == 0 ? 12.0 : 0.0});
    }
    for (auto _ : state) {
        auto r = server::model::simulate(in, [&](int d) {
            return std::optional<server::model::DayWeather>(
                days[static_cast<std::size_t>(d - in.sowingDay)]);
        });
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ModelSeason);

void getPlan(benchmark::State& state, const char* type, const char* system, const char* edition,
             const char* station, const char* fecha) {
    const std::string id = typeId(type, system, edition);
    const server::PlanParams p{id, station, fecha, "0.14056", "60"};
    for (auto _ : state) {
        auto c = bundled().acquire();
        auto plan = server::getPlan(*c, p, edition, server::CivilDate{2026, 6, 1});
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
