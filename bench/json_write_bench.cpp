// Writing the records compactly, against printing the equivalent value tree.

#include <benchmark/benchmark.h>

#include "json_bench_records.hpp"
#include "ratio_report.hpp"

namespace {

const bench_json::Document& document() {
    static const bench_json::Document doc = bench_json::make_document(20u << 20);
    return doc;
}

void typed_write(benchmark::State& state) {
    const auto& doc = document();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = tavik::json::to_text(doc);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void tree_dump(benchmark::State& state) {
    static const nlohmann::json tree = *tavik::json::to_value(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = tree.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(typed_write)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(tree_dump)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"typed_write", "tree_dump", "compact typed write / nlohmann::json::dump", 0.30, 1.0}});
}
