// The save token of a generated 10,000-clip, 20-sequence project against
// the JSON layer's compact write of the same project. A save takes the
// token twice (snapshot and apply), so it should cost about one write: the
// fingerprint streams into the hasher, and what it adds over the write is
// SHA-256 itself, measured on its own beside it.

#include <benchmark/benchmark.h>

#include "persistence/save/save_token.hpp"
#include "generated_workspace.hpp"
#include "ratio_report.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"

namespace {

using namespace tavik;

const types::ProjectState& project() {
    // Read back from its text, so it is laid out as after opening.
    static const types::ProjectState p = *json::from_text<types::ProjectState>(
        *json::to_text(tavik_bench::generated_project("/bench/project", tavik_bench::kSmall, 20)));
    return p;
}

void token_capture(benchmark::State& state) {
    const auto& p = project();
    for (auto _ : state) {
        auto token = commands::project::ProjectSaveToken::capture(p);
        if (!token) state.SkipWithError(token.error().to_string().c_str());
        benchmark::DoNotOptimize(token);
    }
}

void compact_write(benchmark::State& state) {
    const auto& p = project();
    for (auto _ : state) {
        auto text = json::to_text(p);
        if (!text) state.SkipWithError(text.error().to_string().c_str());
        benchmark::DoNotOptimize(text);
    }
}

// What the digest itself adds: SHA-256 over text of the same size.
void sha256_of_text(benchmark::State& state) {
    static const std::string text = *json::to_text(project());
    for (auto _ : state) {
        auto digest = utils::sha256(text);
        benchmark::DoNotOptimize(digest);
    }
}

BENCHMARK(token_capture)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(compact_write)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(sha256_of_text)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"token_capture", "compact_write", "save token capture / compact project write, 10k clips, 20 sequences",
          1.5},
         {"sha256_of_text", "compact_write", "SHA-256 of that text / compact project write (the digest's own share)"}},
        [] { std::printf("compact project text: %zu bytes\n", json::to_text(project())->size()); });
}
