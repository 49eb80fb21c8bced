// Writing the records compactly, against serde_json's typed writing of
// records of the same shape (bench/json_reference/), and against printing
// the equivalent value tree.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "interleaved_ratios.hpp"
#include "json_bench_records.hpp"
#include "json_serde_reference.hpp"

namespace {

// Writes per reference run; the run reports their median.
constexpr int kSerdeRuns = 5;

const bench_json::Document& document() {
    static const bench_json::Document doc = bench_json::make_document(20u << 20);
    return doc;
}

const std::string& document_text() {
    static const std::string text = *tavik::json::to_text(document());
    return text;
}

// The reference reads document_text() and must write it back byte for byte,
// so both sides write the same text.
bench_json::SerdeReference& serde() {
    static bench_json::SerdeReference reference(document_text(), document().clips.size(),
                                                bench_json::checksum(document()));
    return reference;
}

void typed_write(benchmark::State& state) {
    const auto& doc = document();
    // What is timed must write the text the reference reads and writes.
    if (auto first = tavik::json::to_text(doc); !first || *first != document_text()) {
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

// One reference run per repetition, timed by the reference itself.
void serde_typed_write(benchmark::State& state) {
    for (auto _ : state) {
        auto times = serde().run(kSerdeRuns);
        if (!times) {
            state.SkipWithError(("serde_json reference: " + serde().problem()).c_str());
            break;
        }
        state.SetIterationTime(times->write_seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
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

BENCHMARK(typed_write)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(serde_typed_write)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(tree_dump)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    serde();  // built before anything is timed
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"typed_write", "serde_typed_write", "compact typed write / serde_json typed write", 1.0},
         {"typed_write", "tree_dump", "compact typed write / nlohmann::json::dump", 0.30}},
        7, [] {
            if (!serde().problem().empty()) std::printf("serde_json reference missing: %s\n", serde().problem().c_str());
        });
}
