// Writing the records compactly, against serde_json's typed writing of
// records of the same shape (bench/json_reference/), and against printing
// the equivalent value tree.

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"
#include "json_bench_records.hpp"
#include "json_serde_reference.hpp"

namespace {

using bench_json::benchmark_document;
using bench_json::benchmark_text;

// Writes per reference run; the run reports their median.
constexpr int kSerdeRuns = 5;

void typed_write(benchmark::State& state) {
    const auto& doc = benchmark_document();
    // What is timed must write the text that the reference reads and writes
    // back byte for byte.
    if (auto first = tavik::json::to_text(doc); !first || *first != benchmark_text()) {
        state.SkipWithError(first ? "the typed writer wrote other text" : first.error().to_string().c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = tavik::json::to_text(doc);
        if (!text) {
            state.SkipWithError(text.error().to_string().c_str());
            break;
        }
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void serde_typed_write(benchmark::State& state) {
    bench_json::time_serde(state, kSerdeRuns, &bench_json::SerdeReference::Times::write_seconds);
}

void tree_dump(benchmark::State& state) {
    static const nlohmann::json tree = *tavik::json::to_value(benchmark_document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = tree.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(typed_write)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(serde_typed_write)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(tree_dump)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    bench_json::serde_reference();  // built before anything is timed
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"typed_write", "serde_typed_write", "compact typed write / serde_json typed write", 1.0},
         {"typed_write", "tree_dump", "compact typed write / nlohmann::json::dump", 0.30}},
        7, bench_json::report_missing_serde);
}
