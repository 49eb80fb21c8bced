// Frame counts of a 5 MB project text shown as timecodes against copying
// the text: at most 3x. The shown text must read back to the original.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "agent/tools/tavik_timecodes.hpp"

namespace {

namespace tc = tavik::commands::agent_tools::tavik_timecodes;

// Lines of the printer's shape: clips with frame-exact times, titles in
// string literals, comments, plain numbers.
const std::string& project_text() {
    static const std::string text = [] {
        const char* rates[] = {"24", "25", "29.97", "23.976", "60"};
        std::string out = "project \"Bench\" {\n";
        std::uint64_t seed = 7;
        int line = 0;
        while (out.size() < 5 * 1024 * 1024) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            const char* rate = rates[(seed >> 40) % 5];
            const std::uint64_t in = (seed >> 20) % 200000;
            out += "  clip c" + std::to_string(line) + " media m" + std::to_string(line % 200) + " at " +
                   std::to_string(in) + "f@" + rate + " to " + std::to_string(in + 120) + "f@" + rate +
                   " source " + std::to_string(in % 3000) + "f@" + rate + " opacity 0.85 volume -3.5\n";
            if (line % 10 == 0) out += "  title \"Scene " + std::to_string(line) + " at 48f@24\" // was 12f@24\n";
            ++line;
        }
        out += "}\n";
        return out;
    }();
    return text;
}

void BM_CopyProjectText(benchmark::State& state) {
    const std::string& text = project_text();
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
        if (copy.size() != text.size()) state.SkipWithError("the copy lost bytes");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FramesAsTimecodes(benchmark::State& state) {
    const std::string& text = project_text();
    if (tc::timecodes_as_frames(tc::frames_as_timecodes(text)) != text) {
        state.SkipWithError("the shown text does not read back to the project text");
        return;
    }
    for (auto _ : state) {
        std::string shown = tc::frames_as_timecodes(text);
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_CopyProjectText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesAsTimecodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
