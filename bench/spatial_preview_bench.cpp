// A pointer move of a transform drag (the stored 1080p baseline redrawn
// shifted, with its chrome, through preview_program_spatial_delta) against
// one bare present of the same 1080p frame from a kept texture, both on the
// software Program monitor over the tests' fake window host. A move must
// cost at most 1.5 bare presents: it adds only the shift and the chrome.

#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
// The fake host's header uses gtest macros in fixtures this program never makes.
#include <gtest/gtest.h>

#include "commands/metal_preview/program/spatial_preview.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/presented_layer.hpp"
#include "preview/scheduler_types.hpp"
#include "ratio_report.hpp"
// Relative, so the program builds with tavik_app_lib alone.
#include "../tests/src/preview/fake_view_host.hpp"

namespace {

namespace preview = tavik::preview;
namespace spatial = tavik::commands::metal_preview::program::spatial_preview;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint64_t kIdentity = 4242;

// A 1080p monitor showing a scrubbed frame, with a dragged baseline of it.
struct DragRig {
    DragRig() {
        (void)monitor.state->init_on_window(monitor.app, "main");
        monitor.state->update_bounds_seq(preview::PreviewBounds{.width = double(kWidth), .height = double(kHeight)}, 1,
                                         monitor.app);
        monitor.state->scheduler().set_mode(preview::PreviewMode::scrub());
        preview::PaintRequest request;
        request.descriptor.content_hash = kIdentity;
        request.mode = preview::PreviewMode::scrub();
        (void)monitor.state->scheduler().submit(std::move(request));
        preview::SpatialBaselineInput in;
        in.frame = {frame, kWidth, kHeight};
        in.compose_size = {kWidth, kHeight};
        in.placement.sequence_size = {kWidth, kHeight};
        in.chrome = preview::DragChromeSpec{{{100, 100}, {900, 100}, {900, 500}, {100, 500}}, {500, 300}, {500, 60}};
        in.chrome_scale = {kWidth, kHeight};
        in.validity.descriptor_identity = kIdentity;
        in.validity.surface_epoch = monitor.state->scheduler().surface_epoch.load();
        id = monitor.state->store_program_spatial_baseline(in).value_or(0);
        // Activated as the command does: the first picture drawn with its
        // presentation watched, the watch answered "on screen" in place of
        // the widget's paint clock, then the activation finished.
        std::uint64_t key = 0;
        monitor.state->with_inner([&](preview::MetalPreviewInner& inner) { key = inner.program.view.presentation_key(); });
        auto first = monitor.state->render_program_spatial_preview_mode(id, true, true, {});
        if (first && first->painted && first->watch) {
            if (auto completion = preview::presentation::take(key)) completion->presented(true);
            if (first->watch->second.get() && monitor.state->finish_program_spatial_activation(id, true)) return;
        }
        id = 0;
    }
    preview::testing::PreviewFixture monitor;
    std::vector<std::uint8_t> frame = preview::testing::solid_bgra(kWidth, kHeight, {30, 90, 200, 255});
    std::uint64_t id = 0;
};

DragRig& rig() {
    static DragRig r;
    return r;
}

void BM_spatial_delta(benchmark::State& state) {
    DragRig& r = rig();
    float dx = 0;
    for (auto _ : state) {
        dx = dx > 400 ? 0 : dx + 3;
        auto moved = spatial::preview_program_spatial_delta(r.monitor.state, r.id, dx, dx / 2, kWidth, kHeight,
                                                            std::nullopt);
        if (!moved || !moved->presented) {
            state.SkipWithError("the move presented nothing");
            break;
        }
    }
}
BENCHMARK(BM_spatial_delta)->Unit(benchmark::kMillisecond);

void BM_bare_present(benchmark::State& state) {
    DragRig& r = rig();
    preview::ProgramTextureKey key;
    key.words[0] = kIdentity;
    const preview::BgraFrameRef frame{r.frame, kWidth, kHeight};
    for (auto _ : state) {
        auto shown = r.monitor.state->render_program_bgra_frame_inner(frame, {kWidth, kHeight}, key, {}, nullptr,
                                                                      std::nullopt);
        if (!shown || !*shown) {
            state.SkipWithError("the present showed nothing");
            break;
        }
    }
}
BENCHMARK(BM_bare_present)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv, {{"BM_spatial_delta", "BM_bare_present", "preview_program_spatial_delta / bare present", 1.5}});
}
