// The keying filters on one 1080p frame against the avfilter peer that does
// the same work, in the same graph shape.

#include "mlt_filter_run.hpp"
#include "ratio_report.hpp"

namespace {

using tavik::bench::run_filter;

// Half the frame near the key colour, so both sides key real pixels.
constexpr const char* kNearKey = "0x10e020ff";

void BM_color_key(benchmark::State& state) {
    run_filter(state, "tavik.color_key", {{"tolerance", "30"}}, "color", kNearKey);
}
void BM_colorkey(benchmark::State& state) {
    run_filter(state, "avfilter.colorkey", {{"av.color", "0x00FF00"}, {"av.similarity", "0.3"}}, "color", kNearKey);
}
void BM_color_key_feathered(benchmark::State& state) {
    run_filter(state, "tavik.color_key", {{"tolerance", "30"}, {"edge_thin", "0.5"}, {"edge_feather", "3"}},
               "color", kNearKey);
}
void BM_color_pass(benchmark::State& state) {
    run_filter(state, "tavik.color_pass", {{"target_hue", "120"}, {"tolerance", "10"}}, "color", kNearKey);
}
void BM_colorhold(benchmark::State& state) {
    run_filter(state, "avfilter.colorhold", {{"av.color", "0x00FF00"}, {"av.similarity", "0.3"}}, "color", kNearKey);
}
void BM_track_matte(benchmark::State& state) {
    // Without a matte producer the kernel still visits every pixel.
    run_filter(state, "tavik.track_matte", {{"reverse", "1"}}, "color", kNearKey);
}

BENCHMARK(BM_color_key)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_colorkey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_color_key_feathered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_color_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_colorhold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_track_matte)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_color_key", "BM_colorkey", "colour key / avfilter.colorkey per 1080p frame", 1.0},
         {"BM_color_key_feathered", "BM_colorkey", "colour key thinned and feathered / avfilter.colorkey"},
         {"BM_color_pass", "BM_colorhold", "colour pass / avfilter.colorhold per 1080p frame"},
         {"BM_track_matte", "BM_colorkey", "track matte without matte / avfilter.colorkey per 1080p frame"}});
}
