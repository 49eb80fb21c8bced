// The corner pin on one 1080p frame against avfilter.perspective given the
// same corners, in the same graph shape: a producer, one filter, one rgba
// image.

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <framework/mlt.h>

#include "mlt_filter_run.hpp"
#include "ratio_report.hpp"

namespace {

using tavik::bench::run_filter;

// A keystone: the picture pulled in at the top.
void BM_corner_pin(benchmark::State& state) {
    const char* properties[] = {"upper_left_x", "0.1",  "upper_left_y", "0.05", "upper_right_x", "0.9",
                                "upper_right_y", "0.05", "lower_left_x", "0",    "lower_left_y",  "1",
                                "lower_right_x", "1",    "lower_right_y", "1",   nullptr};
    run_filter(state, "tavik.corner_pin", properties);
}

void BM_perspective(benchmark::State& state) {
    const char* properties[] = {"av.x0", "192", "av.y0", "54",   "av.x1", "1728", "av.y1",    "54",
                                "av.x2", "0",   "av.y2", "1080", "av.x3", "1920", "av.y3",    "1080",
                                "av.sense", "destination", nullptr};
    run_filter(state, "avfilter.perspective", properties);
}

BENCHMARK(BM_corner_pin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_perspective)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_corner_pin", "BM_perspective", "corner pin / avfilter.perspective per 1080p frame", 1.0}});
}
