// Start-up costs: the whole start-up to the end of the catalogue loading against the bundled
// planning server, and a large catalogue (10,000 stations, 1,000 crop types) through each stage:
// JSON parsing alone, decoding into a packet, loading into the data module's datasets, and all of
// it over HTTP from a local server.
//
// Runs its own planning server on a loopback address of its own, port 8080 (TOVENAL_BIN_DIR and
// TOVENAL_DB_FILE, by default the build tree's), with the offscreen platform unless QT_QPA_PLATFORM
// says otherwise.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <httplib.h>

#include <QPixmap>

#include "../../tests/support/loopback.h"
#include "localserver.h"
#include "remote/catalogueprovider.h"
#include "remote/connection.h"
#include "remote/providerconnection.h"
#include "tapplication.h"
#include "tarranque.h"
#include "udmdataplan.h"
#include "ufrmsplash.h"
#include "wire/codec.h"

namespace {

const char* const kServer = testnet::loopback(39);
const char* const kFake = testnet::loopback(38);

using startupbench::accepts;
using startupbench::env;

pid_t startServer() {
    const std::string program = env("TOVENAL_BIN_DIR", TOVENAL_BIN_DIR_DEFAULT) + "/tovenal-server";
    const std::string db = env("TOVENAL_DB_FILE", TOVENAL_DB_FILE_DEFAULT);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), "--listen", kServer, "--port", "8080", "--db",
                db.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 400 && !accepts(kServer); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return pid;
}

// --- The large catalogues --------------------------------------------------------------------

values::Row row(std::vector<values::Value> values) {
    values::Row r;
    r.values = std::move(values);
    return r;
}

std::vector<values::FieldDef> storedDefs(const data::Dataset& ds) {
    std::vector<values::FieldDef> defs;
    for (const auto& f : ds.fields()) {
        if (!f->calculated()) {
            values::FieldDef d = f->def();
            if (d.type == values::FieldType::Nested) {
                d.children = storedDefs(*f->nestedDataset());
            }
            defs.push_back(d);
        }
    }
    return defs;
}

// 32 states with 10,000 stations among them.
values::Packet manyStations(const TdmData& dm) {
    values::Packet p;
    p.fields = storedDefs(dm.Catalogo("cdsEstado"));
    int station = 70000;
    for (int s = 1; s <= 32; ++s) {
        auto detail = std::make_shared<values::Packet>();
        detail->fields = storedDefs(dm.Catalogo("cdsEstacion"));
        const int count = 10000 / 32 + (s <= 10000 % 32 ? 1 : 0);
        for (int i = 0; i < count; ++i, ++station) {
            detail->rows.push_back(row({std::int32_t{station}, std::int32_t{s},
                                        std::string("Estación número " + std::to_string(station)),
                                        std::int32_t{i % 7 != 0}}));
        }
        p.rows.push_back(row({std::int32_t{s}, "Estado " + std::to_string(s), detail}));
    }
    return p;
}

std::string guid(int kind, int n) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", kind, n);
    return text;
}

// 40 crops with 1,000 crop types among them, over the three systems of the real catalogue.
values::Packet manyCropTypes(const TdmData& dm, const std::vector<std::string>& systems) {
    values::Packet p;
    p.fields = storedDefs(dm.Catalogo("cdsCultivo"));
    int type = 0;
    for (int c = 0; c < 40; ++c) {
        auto detail = std::make_shared<values::Packet>();
        detail->fields = storedDefs(dm.Catalogo("cdsTipo"));
        for (int i = 0; i < 25; ++i, ++type) {
            detail->rows.push_back(
                row({guid(2, type), "Tipo " + std::to_string(type) + " de ciclo intermedio", 1.2,
                     30.0, 10.0, systems[static_cast<std::size_t>(type) % systems.size()]}));
        }
        p.rows.push_back(row({guid(1, c), "Cultivo " + std::to_string(c), detail}));
    }
    return p;
}

std::string answerText(const values::Packet& p) {
    return wire::resultEnvelope(
        nlohmann::json::array({static_cast<int>(p.rows.size()), wire::encodeTable(p)}));
}

struct Fixture {
    TdmData* dm = nullptr;
    std::string stations;  // the JSON answers
    std::string cropTypes;
};
Fixture* g_fixture = nullptr;

// --- Benchmarks ------------------------------------------------------------------------------

// The data module's start-up up to its loaded catalogues: the work of a start-up, offscreen and
// without the splash screen's pause (main() sets Pausa to go straight on), not the time a user
// waits for the main window; startup_window and startup_baseline measure that, exec to the main
// window mapped against a bare Qt program.
void BM_StartUpToLoadedCatalogues(benchmark::State& state) {
    for (auto _ : state) {
        TdmData dm(qApp);
        TArranque(dm).IniciarYEsperar();
        if (!dm.Catalogo("cdsEstado").active()) {
            state.SkipWithError("the start-up failed");
            break;
        }
    }
}
BENCHMARK(BM_StartUpToLoadedCatalogues)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Of that, the splash window, created, shown and painted once (the edition's picture is read when
// it is first painted), then freed.
void BM_SplashWindow(benchmark::State& state) {
    for (auto _ : state) {
        TfrmSplash splash;
        splash.show();
        // Painted now, whole, into a picture: offscreen, a shown window is not exposed at once,
        // and repaint() would paint nothing.
        const QPixmap frame = splash.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}
BENCHMARK(BM_SplashWindow)->Unit(benchmark::kMillisecond);

// The same four catalogues without the splash window and the datasets: the link alone.
void BM_ConnectAndFetchTheFourCatalogues(benchmark::State& state) {
    for (auto _ : state) {
        remote::Connection c;
        c.setParam("HostName", kServer);
        c.setParam("ServerConnection", "TsmModulo.GetConnectionToveGranos");
        remote::ProviderConnection dsp(c);
        for (const char* provider : {"dspSuelos", "dspSistemas", "dspCultivo", "dspEstado"}) {
            benchmark::DoNotOptimize(dsp.getRecordsAndWait(provider));
        }
    }
}
BENCHMARK(BM_ConnectAndFetchTheFourCatalogues)->Unit(benchmark::kMillisecond);

const std::string& textOf(const benchmark::State& state) {
    return state.range(0) == 0 ? g_fixture->stations : g_fixture->cropTypes;
}

void label(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "10000 stations" : "1000 crop types");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * textOf(state).size()));
}

void BM_ParseJsonOnly(benchmark::State& state) {
    const std::string& text = textOf(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
    label(state);
}
BENCHMARK(BM_ParseJsonOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ParseAndDecode(benchmark::State& state) {
    const std::string& text = textOf(state);
    for (auto _ : state) {
        const nlohmann::json result = wire::parseAnswer(text, 200);
        benchmark::DoNotOptimize(wire::decodeTable(result[1]));
    }
    label(state);
}
BENCHMARK(BM_ParseAndDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

data::Dataset& target(const benchmark::State& state) {
    return state.range(0) == 0 ? g_fixture->dm->Catalogo("cdsEstado")
                               : g_fixture->dm->Catalogo("cdsCultivo");
}

void BM_ParseDecodeAndLoad(benchmark::State& state) {
    const std::string& text = textOf(state);
    data::Dataset& ds = target(state);
    for (auto _ : state) {
        const nlohmann::json result = wire::parseAnswer(text, 200);
        ds.openWith(wire::decodeTable(result[1]));
    }
    label(state);
}
BENCHMARK(BM_ParseDecodeAndLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Loading alone, the packet already decoded.
void BM_LoadDecodedPacket(benchmark::State& state) {
    const values::Packet packet = wire::decodeTable(wire::parseAnswer(textOf(state), 200)[1]);
    data::Dataset& ds = target(state);
    for (auto _ : state) {
        ds.openWith(packet);
    }
    label(state);
}
BENCHMARK(BM_LoadDecodedPacket)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole road: a local HTTP server answers with the catalogue, the dataset opens on it.
void BM_FetchOverHttpAndLoad(benchmark::State& state) {
    httplib::Server server;
    server.set_tcp_nodelay(true);
    const std::string& text = textOf(state);
    server.Post("/datasnap/rest/DSAdmin/\"Connect\"/",
                [](const httplib::Request&, httplib::Response& res) {
                    res.set_header("Pragma", wire::sessionPragma("B", 1200000));
                    res.set_content(wire::resultEnvelope(nlohmann::json::array({1, "Bench", 2})),
                                    "application/json");
                });
    server.Get(R"(/datasnap/rest/TsmModulo/AS_GetRecords/.*)",
               [&text](const httplib::Request&, httplib::Response& res) {
                   res.set_content(text, "application/json");
               });
    server.bind_to_port(kFake, 8080);
    std::thread thread([&] { server.listen_after_bind(); });
    {
        remote::Connection c;
        c.setParam("HostName", kFake);
        c.setParam("ServerConnection", "TsmModulo.GetConnectionToveGranos");
        remote::ProviderConnection dsp(c);
        remote::CatalogueProvider provider(dsp, "dspEstado");
        data::Dataset& ds = target(state);
        values::Provider* saved = ds.provider();
        ds.setProvider(&provider);
        for (auto _ : state) {
            ds.close();
            ds.open();
        }
        ds.setProvider(saved);
    }
    server.stop();
    thread.join();
    label(state);
}
BENCHMARK(BM_FetchOverHttpAndLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    benchmark::Initialize(&argc, argv);
    TApplication app(argc, argv);
    const pid_t server = startServer();
    ::setenv("TOVENAL_HOST", kServer, 1);
    TdmData::LineaDeOrdenes = [] {
        return QStringList{QStringLiteral("tovenal"), QStringLiteral("ToveGranos")};
    };
    TdmData::Pausa = [](int, std::function<void()> then) { then(); };
    {
        auto* dm = new TdmData(&app);
        TArranque(*dm).IniciarYEsperar();
        std::vector<std::string> systems;
        for (dm->Catalogo("cdsSistema").first(); !dm->Catalogo("cdsSistema").eof();
             dm->Catalogo("cdsSistema").next()) {
            systems.push_back(dm->Campo("cdsSistemaID_SISTEMA")->asString());
        }
        if (systems.empty()) {
            std::fprintf(stderr, "the start-up against %s loaded no systems\n", kServer);
        } else {
            Fixture fixture{dm, answerText(manyStations(*dm)),
                            answerText(manyCropTypes(*dm, systems))};
            g_fixture = &fixture;
            std::fprintf(stderr, "answers: %zu bytes (stations), %zu bytes (crop types)\n",
                         fixture.stations.size(), fixture.cropTypes.size());
            benchmark::RunSpecifiedBenchmarks();
            g_fixture = nullptr;
        }
        delete dm;
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    benchmark::Shutdown();
    app.LiberarVentanas();
    return 0;
}
