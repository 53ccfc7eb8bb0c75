// Writing the calendar sheet of 10,000 rows, against Perl's Spreadsheet::WriteExcel writing the same
// cells in the same run (writeexcel.pl). Run: bench_xls [--benchmark_filter=...]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "xls/workbook.h"

namespace {

constexpr std::size_t kRows = 10000;

std::string scratchFile(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

// The same cells as writeexcel.pl.
xls::Sheet calendar(std::size_t rows) {
    xls::Sheet s;
    s.name = "Lote 3";
    s.columns = {
        {"No. de riego", xls::CellKind::Integer, "", 0},
        {"Fecha", xls::CellKind::Date, "dd/mm/yyyy", 60},
        {"Lamina neta (cm)", xls::CellKind::Number, "#,##0.00", 91},
        {"Lamina bruta (cm)", xls::CellKind::Number, "#,##0.00", 95},
        {"Tiempo de riego (h)", xls::CellKind::Number, "#,##0.00", 98},
        {"GDA (°C)", xls::CellKind::Number, "#,##0.00", 57},
        {"Etapa fenológica", xls::CellKind::Text, "", 0},
    };
    const char* stages[] = {"EMERGENCIA", "ESPIGAMIENTO", "FLORACIÓN", "MADUREZ FISIOLÓGICA"};
    s.rows.reserve(rows);
    double net = 0, gross = 0, dgca = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const double lamina = 6.5 + 0.37 * static_cast<double>(i % 17);
        const double bruta = lamina / 0.65;
        const double tiempo = ((bruta * 12.5) / 80) * 27.77777777777778;
        dgca += 37.3 + static_cast<double>(i % 5);
        net += lamina;
        gross += bruta;
        s.rows.push_back({static_cast<double>(i + 1), xls::DateValue{45366.0 + static_cast<double>(i)},
                          lamina, bruta, tiempo, dgca, std::string(stages[i % 4])});
    }
    s.footer = std::vector<xls::Cell>{static_cast<double>(rows), {}, net, gross, {}, dgca, {}};
    return s;
}

// Building the cells and writing the file, as the Perl script does.
void BM_SaveCalendar(benchmark::State& state) {
    const std::string path = scratchFile("tovenal-bench-xls.xls");
    for (auto _ : state) {
        xls::saveWorkbook(path, calendar(kRows));
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveCalendar)->Unit(benchmark::kMillisecond);

// The writer alone: a prepared sheet into memory.
void BM_WriteCalendarToMemory(benchmark::State& state) {
    const xls::Sheet sheet = calendar(kRows);
    for (auto _ : state) {
        std::ostringstream out;
        xls::writeWorkbook(out, sheet);
        benchmark::DoNotOptimize(out.str().size());
    }
}
BENCHMARK(BM_WriteCalendarToMemory)->Unit(benchmark::kMillisecond);

// The same sheet through Perl; the time is what the script measures, without Perl's start-up.
void BM_PerlWriteExcel(benchmark::State& state) {
    const std::string path = scratchFile("tovenal-bench-writeexcel.xls");
    const std::string command = std::string("perl '") + XLS_BENCH_PERL_SCRIPT + "' '" + path + "' " +
                                std::to_string(kRows);
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        double seconds = -1;
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1 || pclose(pipe) != 0 ||
            seconds < 0) {
            state.SkipWithError("writeexcel.pl failed (is libspreadsheet-writeexcel-perl installed?)");
            break;
        }
        state.SetIterationTime(seconds);
    }
    std::error_code ec;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
    std::filesystem::remove(path, ec);
}
// A few runs are enough: each starts a Perl process of about half a second.
BENCHMARK(BM_PerlWriteExcel)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
