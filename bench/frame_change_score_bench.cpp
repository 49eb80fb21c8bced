// The scene detector's frame score on two 1920 × 1080 frames against a
// full-frame mean luma difference of the same pair. The score samples every
// 41st pixel, so it should cost a fraction of the full pass; a run whose
// score strays from the full pass's on these smooth frames fails.

#include <cmath>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"
#include "media_embeddings/scene_changes.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace {

namespace sd = tavik::commands::scene_detect;
using tavik::mlt::timeline::BgraFrame;
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// Gradients that move between the two frames, like a pan.
BgraFrame gradient(std::uint32_t shift) {
    BgraFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.stride = std::uint64_t{kWidth} * 4;
    auto& bytes = frame.bytes.buffer();
    bytes.resize(frame.stride * kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = bytes.data() + y * frame.stride + 4 * std::uint64_t{x};
            p[0] = static_cast<std::uint8_t>((x + shift) / 8);
            p[1] = static_cast<std::uint8_t>((y + 2 * shift) / 5);
            p[2] = static_cast<std::uint8_t>((x + y + shift) / 12);
            p[3] = 255;
        }
    }
    return frame;
}

struct Pair {
    BgraFrame a = gradient(0);
    BgraFrame b = gradient(90);
};
const Pair& pair() {
    static const Pair p;
    return p;
}

// Every pixel, on the same 0 to 100 scale.
double full_luma_difference(const BgraFrame& a, const BgraFrame& b) {
    const auto first = a.bytes.bytes();
    const auto second = b.bytes.bytes();
    double total = 0;
    for (std::size_t i = 0; i + 3 < first.size(); i += 4) {
        const double la = 0.0722 * first[i] + 0.7152 * first[i + 1] + 0.2126 * first[i + 2];
        const double lb = 0.0722 * second[i] + 0.7152 * second[i + 1] + 0.2126 * second[i + 2];
        total += std::abs(la - lb);
    }
    return total / (static_cast<double>(first.size()) / 4) * 100.0 / 255.0;
}

void BM_FrameChangeScore(benchmark::State& state) {
    const Pair& p = pair();
    const double full = full_luma_difference(p.a, p.b);
    const double sampled = sd::frame_change_score(p.a, p.b);
    if (!(full > 1.0) || std::abs(sampled - full) > 0.05 * full) {
        state.SkipWithError("the sampled score strays from the full-frame difference");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(sd::frame_change_score(p.a, p.b));
}
BENCHMARK(BM_FrameChangeScore)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FullFrameLumaDifference(benchmark::State& state) {
    const Pair& p = pair();
    if (!(full_luma_difference(p.a, p.b) > 1.0)) {
        state.SkipWithError("the two frames do not differ");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(full_luma_difference(p.a, p.b));
}
BENCHMARK(BM_FullFrameLumaDifference)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_FrameChangeScore", "BM_FullFrameLumaDifference", "frame_change_score / full-frame luma difference", 0.2}});
}
