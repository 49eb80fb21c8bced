// A scalar control with eased keyframes over one hour at 60 fps, compiled
// to its thinned per-frame curve, against the bare loop that samples the
// same value once per frame.

#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "effects/animation_resolve.hpp"
#include "effect_filters/scalar_control.hpp"
#include "ratio_report.hpp"

namespace {

using namespace tavik;
using mlt_engine::compiler::ScalarTiming;

constexpr std::uint32_t kFrames = 60 * 60 * 60;  // one hour at 60 fps
constexpr ScalarTiming kTiming{60, 1, kFrames};

// A key every 10 seconds, alternating eased shapes, values inside 0..1.
const types::AnimatableValue<double>& value() {
    static const types::AnimatableValue<double> v = [] {
        std::vector<types::Keyframe<double>> keys;
        const types::EasingType easings[] = {types::easing::EaseInOut{}, types::easing::EaseIn{},
                                             types::easing::EaseOut{}};
        for (int i = 0; i <= 360; ++i) {
            keys.push_back({types::Time{i * 10, 1}, (i % 5) / 4.0, easings[i % 3]});
        }
        return types::Animated<double>{std::move(keys)};
    }();
    return v;
}

void compile_scalar_control_hour(benchmark::State& state) {
    const auto& v = value();
    for (auto _ : state) {
        auto control = mlt_engine::compiler::compile_scalar_control(v, "bench", "bench", {0.0, 1.0}, kTiming);
        benchmark::DoNotOptimize(control);
    }
}

void bare_sampling_loop(benchmark::State& state) {
    const auto& v = value();
    for (auto _ : state) {
        double sum = 0;
        for (std::uint32_t f = 0; f <= kFrames; ++f) sum += effects::sample_animatable_f64(v, f / 60.0);
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(compile_scalar_control_hour)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_sampling_loop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    value();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"compile_scalar_control_hour", "bare_sampling_loop",
          "compiled scalar control / bare sample_animatable_f64 loop (1 h at 60 fps, eased keys)", 1.5}},
        [] {
            const auto c = mlt_engine::compiler::compile_scalar_control(value(), "bench", "bench", {0.0, 1.0},
                                                                        kTiming);
            std::printf("curve points kept: %zu of %u frames\n", c && c->curve ? c->curve->points.size() : 0,
                        kFrames + 1);
        });
}
