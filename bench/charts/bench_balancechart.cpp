// A 365-day water balance drawn in the window (target: under 50 ms from the dataset opening to
// the painted chart) and on a printed page.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "charts/balancechart.h"
#include "data/dataset.h"
#include "fixture.h"
#include "formats/formats.h"

namespace {

// A year of balance with a sawtooth depletion, an irrigation whenever it reaches RAW, rain every
// nine days and four stages: as many points and bars as a real long season.
values::Packet yearOfBalance(int days) {
    values::Packet p;
    p.fields = fixture::balanceFields();
    const char* stages[] = {"Inicial", "Desarrollo", "Media", "Final"};
    const double sowing = formats::encodeDate(2024, 3, 1);
    double dr = 0;
    for (int i = 0; i < days; ++i) {
        const double taw = 40 + i * 0.3;
        const double raw = 0.55 * taw;
        const double rain = i % 9 == 4 ? 12.0 : 0.0;
        const double riego = dr >= raw ? dr : 0.0;
        dr = std::max(0.0, dr - riego - rain + 5.0);
        p.rows.push_back(values::Row{
            {sowing + i, std::int32_t{i}, 11.0, 11.0 * (i + 1), 5.5, 1.0, 5.0, rain, rain,
             0.2 + i * 0.003, taw, raw, dr, riego, std::string(stages[i * 4 / days])},
            values::RowState::Unmodified,
            {}});
    }
    return p;
}

void BM_WindowChartOpenAndDraw(benchmark::State& state) {
    const values::Packet packet = yearOfBalance(static_cast<int>(state.range(0)));
    data::Dataset ds("cdsBalance");
    for (const values::FieldDef& f : packet.fields)
        ds.addField(f);
    data::DataSource source(&ds);
    charts::BalanceChartView view;
    view.resize(1280, 720);
    view.setDataSource(&source);
    view.show();
    QApplication::processEvents();
    for (auto _ : state) {
        ds.close();
        ds.openWith(packet);  // the chart rereads the rows
        const QPixmap shot = view.grab();
        benchmark::DoNotOptimize(shot.cacheKey());
    }
    state.counters["days"] = static_cast<double>(view.balance().days.size());
}

void BM_PrintedChart(benchmark::State& state) {
    const values::Packet packet = yearOfBalance(static_cast<int>(state.range(0)));
    data::Dataset ds("cdsBalance");
    ds.openWith(packet);
    const report::BalanceSeries series = report::readBalance(ds);
    QImage page(816, 1056, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        page.fill(Qt::white);
        QPainter p(&page);
        report::paintBalanceChart(p, QRectF(38, 90, 740, 800), series);
    }
}

}  // namespace

BENCHMARK(BM_WindowChartOpenAndDraw)->Arg(365)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintedChart)->Arg(365)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
