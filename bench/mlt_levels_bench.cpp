// Levels on one 1080p frame against avfilter.lutrgb given the same curve,
// in the same graph shape: a colour producer, one filter, one rgba image.

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <framework/mlt.h>

#include "mlt_filter_run.hpp"
#include "ratio_report.hpp"

namespace {

using tavik::bench::run_filter;

constexpr const char* kCurve = "clip(16+pow(clip((val-(20))/(200),0,1),1/1.8)*(219),0,255)";

void BM_levels(benchmark::State& state) {
    const char* properties[] = {"input_black", "20", "input_white", "220", "gamma", "1.8", "output_black", "16",
                                "output_white", "235", nullptr};
    run_filter(state, "tavik.levels", properties);
}

void BM_lutrgb(benchmark::State& state) {
    const char* properties[] = {"av.r", kCurve, "av.g", kCurve, "av.b", kCurve, nullptr};
    run_filter(state, "avfilter.lutrgb", properties);
}

BENCHMARK(BM_levels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lutrgb)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv, {{"BM_levels", "BM_lutrgb", "levels / avfilter.lutrgb per 1080p frame", 1.0}});
}
