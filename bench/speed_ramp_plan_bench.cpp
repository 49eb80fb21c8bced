// Planning a 10-minute speed ramp with curved easings at 60 fps (the ramp
// map built once, one lookup per output frame) against a naive projection
// that finds each output frame's source position by integrating the ramp
// from its first point: every earlier segment's length is integrated again
// for every frame.

#include <cmath>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"
#include "state/editor/speed_ramp_map.hpp"
#include "state/editor/speed_ramp_ops.hpp"
#include "types/clip/media.hpp"

namespace {

namespace ed = tavik::state::editor;
namespace types = tavik::types;
using types::Keyframe;
using types::Time;

constexpr double kFps = 60;
constexpr int kSourceSeconds = 600;
constexpr int kPointEvery = 30;  // seconds of source between points

const std::vector<Keyframe<double>>& points() {
    static const std::vector<Keyframe<double>> list = [] {
        const types::EasingType curves[] = {types::easing::EaseIn{}, types::easing::EaseOut{},
                                            types::easing::EaseInOut{},
                                            types::easing::BezierCurve{0.3, 0.1, 0.6, 0.95}};
        const double speeds[] = {0.5, 2.5, 1.0, 3.0, 0.75};
        std::vector<Keyframe<double>> out;
        for (int i = 0; i * kPointEvery <= kSourceSeconds; ++i) {
            out.push_back({Time::from_rational(i * kPointEvery, 1), speeds[i % 5], curves[i % 4]});
        }
        return out;
    }();
    return list;
}

const types::clip::Clip& clip() {
    static const types::clip::Clip c = [] {
        types::clip::Clip out;
        out.source_in = Time{0, 1};
        out.source_out = Time::from_rational(kSourceSeconds, 1);
        out.speed = types::Static<double>{1};
        return out;
    }();
    return c;
}

// The source second playing at timeline second `t`, integrated from the
// first point: each segment's length is its Simpson mean computed afresh.
double naive_source_at(const std::vector<Keyframe<double>>& pts, double t) {
    double start = 0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const double s0 = pts[i].time.to_seconds();
        const double s1 = pts[i + 1].time.to_seconds();
        const double v0 = pts[i].value;
        const double v1 = pts[i + 1].value;
        const double d = (s1 - s0) / (v0 + (v1 - v0) * ed::ramp_easing_integral(pts[i].easing, 1.0));
        if (t <= start + d || i + 2 == pts.size()) {
            const double r = std::fmin(std::fmax((t - start) / d, 0.0), 1.0);
            return s0 + d * (v0 * r + (v1 - v0) * ed::ramp_easing_integral(pts[i].easing, r));
        }
        start += d;
    }
    return pts.back().time.to_seconds();
}

std::vector<Keyframe<double>> naive_plan(const std::vector<Keyframe<double>>& pts, double span) {
    const auto n = static_cast<std::uint64_t>(std::ceil(kFps * span - 1e-9));
    std::vector<Keyframe<double>> out;
    double previous = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double next = i + 1 == n ? kSourceSeconds : naive_source_at(pts, span * static_cast<double>(i + 1) / n);
        Keyframe<double> key{Time::from_frames(static_cast<std::int64_t>(i), kFps), kFps * std::abs(next - previous),
                             types::easing::Linear{}};
        previous = next;
        if (out.size() >= 2) {
            const auto& a = out[out.size() - 2];
            const auto& b = out.back();
            const double ta = a.time.to_seconds();
            const double on_line = a.value + (key.value - a.value) * (b.time.to_seconds() - ta) /
                                                 (key.time.to_seconds() - ta);
            if (std::abs(b.value - on_line) < 1e-12) out.pop_back();
        }
        out.push_back(std::move(key));
    }
    return out;
}

double ramp_span() {
    auto map = ed::SpeedRampMap::create(points());
    return map->timeline_at(kSourceSeconds) - map->timeline_at(0);
}

void plan_ramp(benchmark::State& state) {
    for (auto _ : state) {
        auto planned = ed::plan(clip(), points(), kFps);
        benchmark::DoNotOptimize(planned);
    }
}

void naive_projection(benchmark::State& state) {
    const double span = ramp_span();
    for (auto _ : state) {
        auto keys = naive_plan(points(), span);
        benchmark::DoNotOptimize(keys);
    }
}

BENCHMARK(plan_ramp)->Unit(benchmark::kMillisecond);
BENCHMARK(naive_projection)->Unit(benchmark::kMillisecond);

// Both sides must compute the same speeds for the ratio to mean anything.
bool same_result() {
    const auto planned = ed::plan(clip(), points(), kFps);
    const auto naive = naive_plan(points(), ramp_span());
    if (!planned || planned->keyframes.size() != naive.size()) return false;
    for (std::size_t i = 0; i < naive.size(); ++i) {
        if (std::abs(planned->keyframes[i].value - naive[i].value) > 1e-6) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!same_result()) {
        std::fprintf(stderr, "the naive projection does not reproduce the plan\n");
        return 1;
    }
    return tavik::bench::run_with_ratios(
        argc, argv, {{"plan_ramp", "naive_projection", "plan / naive per-frame integration from the first point"}},
        [] {
            const auto planned = ed::plan(clip(), points(), kFps);
            std::printf("frames: %lld, keyframes: %zu\n",
                        static_cast<long long>(planned->duration.to_frames(kFps)), planned->keyframes.size());
        });
}
