// Reading a 20 MB document of typed records straight from text, against
// parsing the same text into a value tree.

#include <benchmark/benchmark.h>

#include "json_bench_records.hpp"
#include "ratio_report.hpp"

namespace {

const std::string& document_text() {
    static const std::string text = *tavik::json::to_text(bench_json::make_document(20u << 20));
    return text;
}

void typed_read(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        auto doc = tavik::json::from_text<bench_json::Document>(text);
        if (!doc) state.SkipWithError(doc.error().to_string().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void tree_parse(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(typed_read)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(tree_parse)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv, {{"typed_read", "tree_parse", "typed read / nlohmann::json::parse", 0.12, 1.5}});
}
