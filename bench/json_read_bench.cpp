// Reading a 20 MB document of typed records straight from text, against
// serde_json's typed reading of the same text into records of the same shape
// (bench/json_reference/), and against parsing it into a value tree.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "interleaved_ratios.hpp"
#include "json_bench_records.hpp"
#include "json_serde_reference.hpp"

namespace {

// Reads per reference run; the run reports their median.
constexpr int kSerdeRuns = 5;

const bench_json::Document& document() {
    static const bench_json::Document doc = bench_json::make_document(20u << 20);
    return doc;
}

const std::string& document_text() {
    static const std::string text = *tavik::json::to_text(document());
    return text;
}

bench_json::SerdeReference& serde() {
    static bench_json::SerdeReference reference(document_text(), document().clips.size(),
                                                bench_json::checksum(document()));
    return reference;
}

void typed_read(benchmark::State& state) {
    const std::string& text = document_text();
    // What is timed must read the records that were written.
    auto first = tavik::json::from_text<bench_json::Document>(text);
    if (!first) {
        state.SkipWithError(first.error().to_string().c_str());
        return;
    }
    if (bench_json::checksum(*first) != bench_json::checksum(document())) {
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

// One reference run per repetition, timed by the reference itself.
void serde_typed_read(benchmark::State& state) {
    for (auto _ : state) {
        auto times = serde().run(kSerdeRuns);
        if (!times) {
            state.SkipWithError(("serde_json reference: " + serde().problem()).c_str());
            break;
        }
        state.SetIterationTime(times->read_seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}

void tree_parse(benchmark::State& state) {
    const std::string& text = document_text();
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
    serde();  // built before anything is timed
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"typed_read", "serde_typed_read", "typed read / serde_json typed read", 1.0},
         {"typed_read", "tree_parse", "typed read / nlohmann::json::parse", 0.12}},
        7, [] {
            if (!serde().problem().empty()) std::printf("serde_json reference missing: %s\n", serde().problem().c_str());
        });
}
