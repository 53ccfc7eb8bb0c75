// Printing a long calendar: laying 1,000 plan rows out on the template and writing the PDF.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>

#include "fixture.h"

namespace {

struct Setup {
    fixture::PlanData data;
    fixture::Printout out{data};
    explicit Setup(int rows) { data.openPlan(fixture::PlanData::rows(rows)); }
};

void BM_PrepareReport(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!s.out.print("Parcela 7", "12.50", "80.00")) {
            state.SkipWithError("preparation failed");
            return;
        }
    }
    state.counters["pages"] = s.out.report.pageCount();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PrepareAndWritePdf(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        if (!s.out.print("Parcela 7", "12.50", "80.00")) {
            state.SkipWithError("preparation failed");
            return;
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        s.out.report.exportToPdf(buffer);
        bytes = buffer.size();
    }
    state.counters["pages"] = s.out.report.pageCount();
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_PrepareReport)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareAndWritePdf)->Arg(1000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Fonts need an application object; no display is used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("TOVENAL_SOURCE_DIR")) {
        qputenv("TOVENAL_SOURCE_DIR", TOVENAL_SOURCE_DIR_DEFAULT);
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
