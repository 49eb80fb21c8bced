// A 64-point free-form mask with a 240-keyframe path track, materialised at
// every frame time of the track's span, against copying the mask. Also
// counts the heap allocations of one call of each.

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "allocation_count.hpp"
#include "ratio_report.hpp"
#include "types/mask.hpp"

namespace {

using namespace tavik::types;

constexpr int kPoints = 64;
constexpr int kKeys = 240;
constexpr std::uint32_t kFps = 30;

const Mask& animated_mask() {
    static const Mask mask = [] {
        Mask m;
        m.id = tavik::utils::Uuid::v4();
        m.params = MaskParams{4.0, 0.0, 1.0, false, MaskBlendMode::Add};
        mask_shape::FreeForm shape;
        shape.closed = true;
        shape.points.resize(kPoints);
        m.shape = shape;
        auto& keys = m.path_keyframes.emplace().keyframes;
        for (int k = 0; k < kKeys; ++k) {
            BezierPath path(kPoints);
            for (int j = 0; j < kPoints; ++j) {
                path[j] = BezierPoint{0.5 + 0.001 * j + 0.0001 * k, 0.5 - 0.001 * j, 0.01, 0.0, -0.01, 0.0};
            }
            EasingType easing = easing::Linear{};
            if (k % 3 == 1) easing = easing::EaseInOut{};
            if (k % 3 == 2) easing = easing::BezierCurve{0.42, 0.0, 0.58, 1.0};
            // One key every 4 frames: 960 frames in the span.
            keys.push_back({Time::from_rational(4 * k, kFps), std::move(path), easing});
        }
        return m;
    }();
    return mask;
}

constexpr int kFrames = 4 * (kKeys - 1) + 1;

void materialize_every_frame(benchmark::State& state) {
    const Mask& m = animated_mask();
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) benchmark::DoNotOptimize(m.materialize_at(Time::from_rational(f, kFps)));
    }
}

void copy_every_frame(benchmark::State& state) {
    const Mask& m = animated_mask();
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            Mask copy = m;
            benchmark::DoNotOptimize(copy);
        }
    }
}

BENCHMARK(materialize_every_frame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(copy_every_frame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    animated_mask();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"materialize_every_frame", "copy_every_frame",
          "materialize_at / copying the mask (64 points, 240 keys, every frame of the span)", 0}},
        [] {
            const Mask& m = animated_mask();
            std::printf("allocations per call: materialize_at %zu, copying the mask %zu\n",
                        tavik::bench::allocations_of([&] { return m.materialize_at(Time::from_rational(301, kFps)); }),
                        tavik::bench::allocations_of([&] { return Mask(m); }));
        });
}
