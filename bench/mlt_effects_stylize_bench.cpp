// Blur, sharpen, wave and the stylising effects on one 1080p frame against the
// peer each is checked with, in the same graph shape.

#include "mlt_filter_check.hpp"
#include "mlt_filter_run.hpp"
#include "ratio_report.hpp"

namespace {

using tavik::bench::run_filter;

#define TAVIK_FILTER_BENCH(name, service, ...)                  \
    void BM_##name(benchmark::State& state) {                   \
        const char* properties[] = {__VA_ARGS__, nullptr};      \
        run_filter(state, service, properties);                 \
    }                                                           \
    BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)

// The recursive blur and gblur's one step agree closely away from a hard
// edge (they start a line differently), checked once before either is timed.
const std::string& blur_disagreement() {
    static const std::string found = tavik::bench::filters_agree(
        "tavik.gaussian_blur", {{"sigma", "4"}}, "avfilter.gblur", {{"av.sigma", "4"}, {"av.steps", "1"}}, 40.0);
    return found;
}
void BM_gaussian_blur(benchmark::State& state) {
    if (!blur_disagreement().empty()) {
        state.SkipWithError(blur_disagreement().c_str());
        return;
    }
    run_filter(state, "tavik.gaussian_blur", {{"sigma", "4"}});
}
void BM_gblur(benchmark::State& state) {
    if (!blur_disagreement().empty()) {
        state.SkipWithError(blur_disagreement().c_str());
        return;
    }
    run_filter(state, "avfilter.gblur", {{"av.sigma", "4"}, {"av.steps", "1"}});
}
BENCHMARK(BM_gaussian_blur)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gblur)->Unit(benchmark::kMillisecond);
TAVIK_FILTER_BENCH(sharpen, "tavik.sharpen", "amount", "1");
TAVIK_FILTER_BENCH(unsharp, "avfilter.unsharp", "av.luma_msize_x", "5", "av.luma_msize_y", "5", "av.luma_amount", "1");
TAVIK_FILTER_BENCH(find_edges, "tavik.find_edges", "blend", "0");
TAVIK_FILTER_BENCH(sobel, "avfilter.sobel", "av.planes", "15");
TAVIK_FILTER_BENCH(mosaic, "tavik.mosaic", "horizontal_blocks", "240", "vertical_blocks", "135", "sharp_colors", "0");
TAVIK_FILTER_BENCH(pixelize, "avfilter.pixelize", "av.width", "8", "av.height", "8");
TAVIK_FILTER_BENCH(posterize, "tavik.posterize", "levels", "5");
TAVIK_FILTER_BENCH(lutrgb, "avfilter.lutrgb", "av.r", "trunc(val/64)*64", "av.g", "trunc(val/64)*64", "av.b",
                   "trunc(val/64)*64");
TAVIK_FILTER_BENCH(vignette, "tavik.vignette", "amount", "-1", "midpoint", "0.4", "feather", "0", "roundness", "0");
TAVIK_FILTER_BENCH(peer_vignette, "avfilter.vignette", "av.dither", "0");
TAVIK_FILTER_BENCH(wave, "tavik.wave", "amplitude", "10", "frequency", "2");
TAVIK_FILTER_BENCH(block_dissolve, "tavik.block_dissolve", "completion", "50");
// A pass-through frame: what every filter above costs beside its own work.
TAVIK_FILTER_BENCH(bare_frame, "tavik.block_dissolve", "completion", "0");

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_gaussian_blur", "BM_gblur", "gaussian blur / avfilter.gblur per 1080p frame", 1.0},
         {"BM_sharpen", "BM_unsharp", "sharpen / avfilter.unsharp per 1080p frame", 1.0},
         {"BM_find_edges", "BM_sobel", "find edges / avfilter.sobel per 1080p frame", 1.0},
         {"BM_mosaic", "BM_pixelize", "mosaic / avfilter.pixelize per 1080p frame", 1.0},
         {"BM_posterize", "BM_lutrgb", "posterize / avfilter.lutrgb per 1080p frame", 1.0},
         {"BM_vignette", "BM_peer_vignette", "vignette / avfilter.vignette per 1080p frame", 1.0},
         {"BM_wave", "BM_bare_frame", "wave / a pass-through frame"},
         {"BM_block_dissolve", "BM_bare_frame", "block dissolve / a pass-through frame"}});
}
