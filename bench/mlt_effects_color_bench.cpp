// The colour pipeline on one 1080p frame against avfilter.lutrgb given the
// same transfer curve (basic colour against avfilter.eq), in the same graph shape: a colour producer, one
// filter, one rgba image.

#include <cstdlib>

#include <benchmark/benchmark.h>
#include <framework/mlt.h>

#include "mlt_filter_run.hpp"
#include "ratio_report.hpp"

namespace {

using tavik::bench::run_filter;

constexpr const char* kDecode = "clip(pow(val/255,2.4)*255,0,255)";
constexpr const char* kEncodeSrgb = "clip(pow(pow(val/255,2.4),1/2.4)*255,0,255)";

void BM_working_space(benchmark::State& state) {
    const char* properties[] = {"source_transfer", "0", nullptr};
    run_filter(state, "tavik.working_space", properties);
}

void BM_display_transform(benchmark::State& state) {
    const char* properties[] = {"target", "1", nullptr};
    run_filter(state, "tavik.display_transform", properties);
}

void BM_lutrgb_decode(benchmark::State& state) {
    const char* properties[] = {"av.r", kDecode, "av.g", kDecode, "av.b", kDecode, nullptr};
    run_filter(state, "avfilter.lutrgb", properties);
}

void BM_lutrgb_encode(benchmark::State& state) {
    const char* properties[] = {"av.r", kEncodeSrgb, "av.g", kEncodeSrgb, "av.b", kEncodeSrgb, nullptr};
    run_filter(state, "avfilter.lutrgb", properties);
}

void BM_color_basic(benchmark::State& state) {
    const char* properties[] = {"exposure", "0.5", "saturation", "1.2", nullptr};
    run_filter(state, "tavik.color_basic", properties);
}

void BM_eq(benchmark::State& state) {
    const char* properties[] = {"av.saturation", "1.2", "av.gamma", "1.3", nullptr};
    run_filter(state, "avfilter.eq", properties);
}

BENCHMARK(BM_color_basic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_working_space)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lutrgb_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_display_transform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lutrgb_encode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_working_space", "BM_lutrgb_decode", "working space / avfilter.lutrgb per 1080p frame", 0.0},
         {"BM_color_basic", "BM_eq", "basic colour / avfilter.eq per 1080p frame", 0.0},
         {"BM_display_transform", "BM_lutrgb_encode", "display transform / avfilter.lutrgb per 1080p frame", 0.0}});
}
