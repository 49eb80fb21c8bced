// Reading a 20 MB document of typed records straight from text, against
// serde_json's typed reading of the same text into records of the same shape
// (bench/json_reference/), and against parsing it into a value tree.

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"
#include "json_bench_records.hpp"
#include "json_serde_reference.hpp"

namespace {

using bench_json::benchmark_document;
using bench_json::benchmark_text;

// Reads per reference run; the run reports their median.
constexpr int kSerdeRuns = 5;

void typed_read(benchmark::State& state) {
    const std::string& text = benchmark_text();
    // What is timed must read the records that were written.
    auto first = tavik::json::from_text<bench_json::Document>(text);
    if (!first) {
        state.SkipWithError(first.error().to_string().c_str());
        return;
    }
    if (bench_json::checksum(*first) != bench_json::checksum(benchmark_document())) {
        state.SkipWithError("the typed reader read other records");
        return;
    }
    for (auto _ : state) {
        auto doc = tavik::json::from_text<bench_json::Document>(text);
        if (!doc) {
            state.SkipWithError(doc.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void serde_typed_read(benchmark::State& state) {
    bench_json::time_serde(state, kSerdeRuns, &bench_json::SerdeReference::Times::read_seconds);
}

void tree_parse(benchmark::State& state) {
    const std::string& text = benchmark_text();
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(typed_read)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(serde_typed_read)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(tree_parse)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    bench_json::serde_reference();  // built before anything is timed
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"typed_read", "serde_typed_read", "typed read / serde_json typed read", 1.0},
         {"typed_read", "tree_parse", "typed read / nlohmann::json::parse", 0.12}},
        7, bench_json::report_missing_serde);
}
