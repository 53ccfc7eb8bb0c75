// Printing a long calendar: laying 1,000 plan rows out on the template and writing the PDF, against
// the floor for that PDF: a bare QPdfWriter program that draws the same texts at the same places
// with the same fonts (one font per style, no clipping, no layout). Both run in the same process
// and the ratio is printed at the end, so a loaded machine moves both alike.
//
//   bench_report [benchmark options]
//   bench_report --pdf FILE            writes the 1,000-row calendar to FILE instead (to compare
//                                      the pages before and after a change: pdftoppm, then
//                                      ImageMagick's compare -metric AE)
//   bench_report --baseline-pdf FILE   writes what the baseline draws
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <unistd.h>

#include "fixture.h"

namespace {

constexpr int kRows = 1000;

struct Setup {
    fixture::PlanData data;
    fixture::Printout out{data};
    explicit Setup(int rows) { data.openPlan(fixture::PlanData::variedRows(rows)); }
    bool print() {
        return out.print(QStringLiteral("Parcela 7"), QStringLiteral("12.50"),
                         QStringLiteral("80.00"));
    }
};

// What the baseline draws: every text line of the prepared calendar, where the report prints it.
struct Text {
    QPointF at;  // the baseline's start on the paper, report units
    QString text;
    std::size_t font;  // index into Baseline::fonts
    QColor color;
};

struct Baseline {
    report::PageSettings paper;
    QString title;
    std::vector<QFont> fonts;
    std::vector<std::vector<Text>> pages;
    int texts = 0;

    explicit Baseline(const report::Report& r) : paper(r.reportTemplate().page) {
        title = r.reportTemplate().name;
        for (int i = 0; i < r.pageCount(); ++i) {
            std::vector<Text>& page = pages.emplace_back();
            for (const report::PageItem& item : r.page(i).items) {
                if (item.kind != report::PageItem::Kind::Text) {
                    continue;
                }
                std::size_t font = 0;
                while (font < fonts.size() && !(fonts[font] == item.font)) {
                    ++font;
                }
                if (font == fonts.size()) {
                    fonts.push_back(item.font);
                }
                for (const report::TextLine& line : item.lines) {
                    page.push_back(
                        {item.rect.topLeft() + line.origin, line.text, font, item.color});
                    ++texts;
                }
            }
        }
    }

    // A program that knows where every text goes: set the font and colour when they change, draw.
    void write(QIODevice& device) const {
        QPdfWriter writer(&device);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Tovenal"));
        writer.setResolution(1200);
        QPageLayout layout(QPageSize(QSizeF(paper.paperWidth, paper.paperHeight),
                                     QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch),
                           paper.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                           QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        layout.setMode(QPageLayout::FullPageMode);
        writer.setPageLayout(layout);
        QPainter p(&writer);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (i > 0) {
                writer.newPage();
            }
            p.save();
            p.scale(writer.logicalDpiX() / 96.0, writer.logicalDpiY() / 96.0);
            std::size_t font = fonts.size();
            QColor color;
            for (const Text& t : pages[i]) {
                if (t.font != font) {
                    font = t.font;
                    p.setFont(fonts[font]);
                }
                if (t.color != color || !color.isValid()) {
                    color = t.color;
                    p.setPen(color);
                }
                p.drawText(t.at, t.text);
            }
            p.restore();
        }
    }
};

void BM_PrepareReport(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!s.print()) {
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
        if (!s.print()) {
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

void BM_BaselineQPdfWriter(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)));
    if (!s.print()) {
        state.SkipWithError("preparation failed");
        return;
    }
    const Baseline baseline(s.out.report);
    qint64 bytes = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        baseline.write(buffer);
        bytes = buffer.size();
    }
    state.counters["pages"] = static_cast<double>(baseline.pages.size());
    state.counters["texts"] = baseline.texts;
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Keeps the figures of each benchmark to print the ratio after the table: the median of the
// repetitions when there are several (--benchmark_repetitions=N, best with
// --benchmark_enable_random_interleaving=true on a loaded machine), else the one run.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

    struct Figure {
        double real = 0;
        double cpu = 0;
        bool median = false;
    };
    std::map<std::string, Figure> figures;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) {
                continue;
            }
            Figure& f = figures[r.run_name.str()];
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || (r.run_type == Run::RT_Iteration && !f.median)) {
                f = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime(), median};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The calendar as the report writes it, or as the baseline does.
bool writePdf(const char* path, bool baseline) {
    Setup s(kRows);
    if (!s.print()) {
        std::fprintf(stderr, "preparation failed\n");
        return false;
    }
    try {
        if (baseline) {
            QFile file(QString::fromLocal8Bit(path));
            if (!file.open(QIODevice::WriteOnly)) {
                std::fprintf(stderr, "%s: cannot write\n", path);
                return false;
            }
            Baseline(s.out.report).write(file);
        } else {
            s.out.report.exportToPdf(QString::fromLocal8Bit(path));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    return true;
}

}  // namespace

BENCHMARK(BM_PrepareReport)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareAndWritePdf)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineQPdfWriter)->Arg(kRows)->Unit(benchmark::kMillisecond);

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
    for (int i = 1; i < argc; ++i) {
        const bool ours = std::strcmp(argv[i], "--pdf") == 0;
        if ((ours || std::strcmp(argv[i], "--baseline-pdf") == 0) && i + 1 < argc) {
            return writePdf(argv[i + 1], !ours) ? 0 : 1;
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.figures.find("BM_PrepareAndWritePdf/1000");
    const auto floor = reporter.figures.find("BM_BaselineQPdfWriter/1000");
    if (ours != reporter.figures.end() && floor != reporter.figures.end() &&
        floor->second.real > 0 && floor->second.cpu > 0) {
        std::printf("Calendar to PDF / QPdfWriter baseline: %.2f (wall), %.2f (CPU)\n",
                    ours->second.real / floor->second.real, ours->second.cpu / floor->second.cpu);
    }
    benchmark::Shutdown();
    return 0;
}
