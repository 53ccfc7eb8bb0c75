// The table decoder at one size and at eight times the columns and keys: the time must grow with
// the input, not with its square, both for the deltas the server reads and for the answers the
// client reads (a catalogue table and a table of rejected rows): the second figure of each pair at
// most 9 times the first. The text is parsed once, outside the timing; each iteration decodes it.

#include <benchmark/benchmark.h>

#include <string>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "wire/codec.h"

namespace {

using nlohmann::json;

// A table (or a delta) of `columns` columns, every one a key, with `rows` rows of short texts.
json wideTable(int columns, int rows, bool delta) {
    json t = json::object();
    json meta = json::array();
    json keys = json::array();
    if (delta) {
        meta.push_back(
            json::array({"RowState", 6, 0, 0, 0, 0, 0, 0, false, false, 0, false, false}));
        t["RowState"] = json(std::vector<int>(static_cast<std::size_t>(rows), 1));
    }
    for (int i = 0; i < columns; ++i) {
        const std::string name = "COLUMNA_" + std::to_string(i);
        meta.push_back(json::array({name, 1, i + 1, 0, 0, 20, 0, 0, true, false, 0, false, false}));
        t[name] = json(std::vector<std::string>(static_cast<std::size_t>(rows), "valor"));
        keys.push_back(name);
    }
    t["table"] = std::move(meta);
    t["keys"] = std::move(keys);
    return t;
}

// range(0): columns and keys; rows fixed, so the input grows with the columns.
void BM_DecodeDelta(benchmark::State& state) {
    const json delta = wideTable(static_cast<int>(state.range(0)), 32, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wire::decodeDelta(delta));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeDelta)->Arg(120)->Arg(960)->Unit(benchmark::kMillisecond);

// The client's side: a catalogue answer as parseAnswer gives it, decoded.
void BM_DecodeAnswerTable(benchmark::State& state) {
    const std::string body = wire::resultEnvelope(
        json::array({32, wideTable(static_cast<int>(state.range(0)), 32, false)}));
    const json result = wire::parseAnswer(body, 200);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wire::decodeTable(result[1]));
    }
}
BENCHMARK(BM_DecodeAnswerTable)->Arg(120)->Arg(960)->Unit(benchmark::kMillisecond);

// The client's side: the rejected rows of an apply, range(0) of them.
void BM_DecodeRejected(benchmark::State& state) {
    std::vector<values::RejectedRow> rows(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = {{static_cast<int>(i)},
                   values::RowState::Modified,
                   "El valor de ARENA debe estar entre 0 y 100",
                   true};
    }
    const json table = json::parse(wire::encodeRejected(rows).dump());
    for (auto _ : state) {
        benchmark::DoNotOptimize(wire::decodeRejected(table));
    }
}
BENCHMARK(BM_DecodeRejected)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
    // The larger sizes' blocks pass glibc's mapping threshold, and every iteration would then map
    // and unmap them: that is the kernel's time, the same for any decoder, not the decoder's.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
