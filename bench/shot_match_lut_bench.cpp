// The shot-match bake on two quarter-size 1080p frames (480 × 270 samples
// each) against building its 36 one-dimensional maps once from projections
// made beforehand: the ratio is what the twelve rounds' moving of samples
// and lattice points, the smoothing and the line limits cost on top of the
// histograms themselves.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/color_match/transfer.hpp"
#include "ratio_report.hpp"

namespace {

namespace transfer = tavik::commands::color_match::transfer;
using transfer::Rgb;

constexpr std::size_t kQuarterFrame = 480 * 270;

// A frame with smooth gradients and a little structure in every channel.
std::vector<Rgb> synthetic_frame(float warmth, float contrast) {
    std::vector<Rgb> frame(kQuarterFrame);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const float x = float(i % 480) / 479.0f;
        const float y = float(i / 480) / 269.0f;
        const float wave = 0.5f + 0.5f * std::sin(17.0f * x + 9.0f * y);
        const auto level = [contrast](float v) { return std::clamp(0.5f + (v - 0.5f) * contrast, 0.0f, 1.0f); };
        frame[i] = {level(0.6f * x + 0.4f * wave + warmth), level(0.5f * y + 0.5f * wave), level(1.0f - x * y - warmth)};
    }
    return frame;
}

const std::vector<Rgb>& target_frame() {
    static const auto frame = synthetic_frame(0.12f, 0.7f);
    return frame;
}
const std::vector<Rgb>& reference_frame() {
    static const auto frame = synthetic_frame(-0.05f, 1.1f);
    return frame;
}

void fail(const char* what) {
    std::fprintf(stderr, "shot_match_lut_bench: %s\n", what);
    std::abort();
}

void BM_BakeShotMatchLut(benchmark::State& state) {
    transfer::Lattice lut;
    for (auto _ : state) {
        lut = transfer::bake_shot_match_lut(target_frame(), reference_frame());
        benchmark::DoNotOptimize(lut.data());
    }
    if (lut.size() != transfer::kLutEntries || lut == transfer::identity_lattice()) fail("the bake changed nothing");
}
BENCHMARK(BM_BakeShotMatchLut)->Unit(benchmark::kMillisecond);

// The 36 maps of the twelve rounds, from projections on 36 directions
// that are not timed.
void BM_ThirtySixHistogramMaps(benchmark::State& state) {
    std::vector<std::vector<float>> sources(36);
    std::vector<std::vector<float>> targets(36);
    for (std::size_t k = 0; k < 36; ++k) {
        const float a = 0.1f * float(k);
        const float d[3] = {std::cos(a), std::sin(a) * 0.6f, std::sin(a) * 0.8f};
        for (const Rgb& s : target_frame()) sources[k].push_back(d[0] * s[0] + d[1] * s[1] + d[2] * s[2]);
        for (const Rgb& s : reference_frame()) targets[k].push_back(d[0] * s[0] + d[1] * s[1] + d[2] * s[2]);
    }
    float last = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < 36; ++k) {
            const auto map = transfer::TransferMap1d::create(sources[k], targets[k]);
            last = map.outputs().back();
            benchmark::DoNotOptimize(last);
        }
    }
    if (!std::isfinite(last)) fail("a map was not finite");
}
BENCHMARK(BM_ThirtySixHistogramMaps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_BakeShotMatchLut", "BM_ThirtySixHistogramMaps",
          "bake_shot_match_lut / its 36 maps built once, two 480x270 frames"}});
}
