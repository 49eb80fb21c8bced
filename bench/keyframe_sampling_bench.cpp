// Sequential sampling with a cursor against random access over the same
// 1,000-key track at 100,000 increasing times; and resolving an effect with
// no animations against copying its parameters.

#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_count.hpp"
#include "effects/animation_resolve.hpp"
#include "effects/resolve_at.hpp"
#include "ratio_report.hpp"

namespace {

using namespace tavik;

constexpr int kKeys = 1000;
constexpr int kSamples = 100000;

const std::vector<types::Keyframe<double>>& track() {
    static const auto keys = [] {
        std::vector<types::Keyframe<double>> out;
        const types::EasingType easings[] = {types::easing::Linear{}, types::easing::EaseInOut{},
                                             types::easing::BezierCurve{0.2, 0.1, 0.3, 1.2}};
        for (int i = 0; i < kKeys; ++i)
            out.push_back({types::Time{i, 10}, static_cast<double>(i % 17), easings[i % 3]});
        return out;
    }();
    return keys;
}

double sample_time(int i) {
    return (kKeys / 10.0) * i / kSamples;
}

void cursor_scan(benchmark::State& state) {
    const auto& keys = track();
    for (auto _ : state) {
        std::size_t cursor = 0;
        double sum = 0;
        for (int i = 0; i < kSamples; ++i)
            sum += effects::sample_keyframes_f64_with_cursor(keys, cursor, sample_time(i));
        benchmark::DoNotOptimize(sum);
    }
}

void random_access_scan(benchmark::State& state) {
    const types::AnimatableValue<double> value = types::Animated<double>{track()};
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kSamples; ++i) sum += effects::sample_animatable_f64(value, sample_time(i));
        benchmark::DoNotOptimize(sum);
    }
}

const types::VideoEffect& level_effect() {
    static const types::VideoEffect e = *types::VideoEffect::new_default("Level");
    return e;
}

void resolve_without_animations(benchmark::State& state) {
    const auto& e = level_effect();
    for (auto _ : state) benchmark::DoNotOptimize(effects::resolve_effect_params(e, 1.5));
}

void copy_params(benchmark::State& state) {
    const auto& e = level_effect();
    for (auto _ : state) {
        types::VideoEffectParams copy = e.params;
        benchmark::DoNotOptimize(copy);
    }
}

BENCHMARK(cursor_scan)->Unit(benchmark::kMillisecond);
BENCHMARK(random_access_scan)->Unit(benchmark::kMillisecond);
BENCHMARK(resolve_without_animations);
BENCHMARK(copy_params);

}  // namespace

int main(int argc, char** argv) {
    track();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"cursor_scan", "random_access_scan",
          "cursor sampling / random access (1,000 keys, 100,000 increasing times)", 0},
         {"resolve_without_animations", "copy_params",
          "resolve_effect_params without animations / copying the parameters", 0}},
        [] {
            std::size_t cursor = 0;
            const types::AnimatableValue<double> value = types::Animated<double>{track()};
            std::printf(
                "allocations per call: cursor sampling %zu, random access %zu\n",
                tavik::bench::allocations_of(
                    [&] { return effects::sample_keyframes_f64_with_cursor(track(), cursor, 42.42); }),
                tavik::bench::allocations_of([&] { return effects::sample_animatable_f64(value, 42.42); }));
        });
}
