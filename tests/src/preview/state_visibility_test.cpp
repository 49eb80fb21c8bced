// The arbiter: surface snapshots, layout epochs and the views' attachment,
// the overlays handed to the views and the attachment debug snapshot.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/preview/fake_view_host.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::preview {
namespace {

using testing::PreviewFixture;

struct Shown : PreviewFixture {
    Shown() {
        EXPECT_TRUE(state->init_on_window(app, "main"));
        state->update_bounds_seq(PreviewBounds{.x = 0, .y = 0, .width = 640, .height = 360}, 1, app);
        EXPECT_TRUE(state->update_source_bounds(PreviewBounds{.x = 700, .y = 0, .width = 320, .height = 180}, app));
    }
};

TEST(SurfaceSnapshot, OutOfDateSnapshotsChangeNothing) {
    Shown f;
    const auto first = f.state->apply_surface_snapshot(3, 0, true, true, false, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::pair{false, false}));
    const auto repeated = f.state->apply_surface_snapshot(3, 9, false, false, true, "source");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(*repeated, std::nullopt);
    EXPECT_EQ(f.state->layout_epoch(), 0u);
    EXPECT_EQ(f.state->fullscreen(), FullscreenMonitor::None);
}

TEST(SurfaceSnapshot, UnknownFullScreenNamesFailAfterConsumingTheSequence) {
    Shown f;
    EXPECT_EQ(f.state->apply_surface_snapshot(1, 0, true, true, false, "both").error().to_string(),
              "failed to create software surface: unknown fullscreen monitor");
    EXPECT_EQ(f.state->apply_surface_snapshot(1, 0, true, true, false, std::nullopt).value(), std::nullopt);
}

TEST(SurfaceSnapshot, ANewLayoutHidesBothViewsUntilTheirOwnBoundsArrive) {
    Shown f;
    ASSERT_TRUE(f.state->apply_surface_snapshot(1, 0, true, true, false, std::nullopt));
    EXPECT_TRUE(f.program_view()->attached);
    EXPECT_TRUE(f.source_view()->attached);

    ASSERT_TRUE(f.state->apply_surface_snapshot(2, 1, true, true, false, std::nullopt));
    EXPECT_FALSE(f.program_view()->attached);
    EXPECT_FALSE(f.source_view()->attached);

    f.state->update_bounds_seq(PreviewBounds{.x = 0, .y = 0, .width = 600, .height = 300, .layout_epoch = 1}, 2, f.app);
    EXPECT_TRUE(f.program_view()->attached);
    EXPECT_FALSE(f.source_view()->attached);  // its own bounds have not come
    EXPECT_TRUE(f.state->update_source_bounds(PreviewBounds{.x = 0, .y = 0, .width = 10, .height = 10}, f.app));
    EXPECT_TRUE(f.source_view()->attached);  // untagged bounds belong to the current layout
}

TEST(SurfaceSnapshot, AModalOrTheOtherMonitorFullScreenDetaches) {
    Shown f;
    const std::uint64_t before = f.state->scheduler(Monitor::Source).surface_epoch.load();
    ASSERT_TRUE(f.state->apply_surface_snapshot(1, 0, true, true, true, std::nullopt));
    EXPECT_FALSE(f.program_view()->attached);
    EXPECT_FALSE(f.source_view()->attached);
    ASSERT_TRUE(f.state->apply_surface_snapshot(2, 0, true, true, false, "source"));
    EXPECT_FALSE(f.program_view()->attached);
    EXPECT_TRUE(f.source_view()->attached);
    const std::uint64_t after_change = f.state->scheduler(Monitor::Source).surface_epoch.load();
    EXPECT_GT(after_change, before);
    // The same values again invalidate nothing.
    ASSERT_TRUE(f.state->apply_surface_snapshot(3, 0, true, true, false, "source"));
    EXPECT_EQ(f.state->scheduler(Monitor::Source).surface_epoch.load(), after_change);
}

TEST(SurfaceSnapshot, TornOffMonitorsAreLeftAlone) {
    Shown f;
    f.host->add("monitor-program");
    ASSERT_TRUE(f.state->attach_monitor_to_window(f.app, "monitor-program", "program"));
    ASSERT_TRUE(f.state->apply_surface_snapshot(1, 0, false, true, true, std::nullopt));
    EXPECT_TRUE(f.program_view()->attached);
}

TEST(MonitorOverlays, MasksGuidesAndDragChromeReachOnlyMonitorsWithBounds) {
    PreviewFixture bare;
    EXPECT_EQ(bare.state->set_mask("program", {{1, 2, 3, 4, 0}}, true).value(), (std::pair{false, false}));
    ASSERT_TRUE(bare.state->init_on_window(bare.app, "main"));
    EXPECT_TRUE(bare.state->set_guide_overlay("program", GuideOverlaySpec{.safe_frame = PageRect{0, 0, 10, 10}}));
    EXPECT_FALSE(bare.program_view()->chrome.safe_frame);  // no bounds yet

    Shown f;
    ASSERT_TRUE(f.state->set_mask("source", {{710, 10, 20, 20, 4}}, true));
    EXPECT_TRUE(f.source_view()->chrome.mask_installed);
    EXPECT_TRUE(f.source_view()->chrome.dim_visible);
    EXPECT_EQ(f.source_view()->chrome.cutouts, (std::vector<CutOut>{{ViewRect{10, 10, 20, 20}, 4}}));
    EXPECT_FALSE(f.program_view()->chrome.mask_installed);

    const DragOverlaySpec drag{.rect = {10, 10, 100, 50}};
    ASSERT_TRUE(f.state->set_drag_overlay("program", drag));
    EXPECT_TRUE(f.program_view()->chrome.drag_outline);
    ASSERT_TRUE(f.state->set_drag_overlay("program", std::nullopt));
    EXPECT_FALSE(f.program_view()->chrome.drag_outline);

    // During a live spatial preview the drag overlay is only kept.
    f.state->with_inner([](MetalPreviewInner& inner) { inner.spatial_activation = 1; });
    ASSERT_TRUE(f.state->set_drag_overlay("program", drag));
    EXPECT_FALSE(f.program_view()->chrome.drag_outline);
    std::optional<DragOverlaySpec> kept;
    f.state->with_inner([&](MetalPreviewInner& inner) { kept = inner.program_drag_overlay; });
    EXPECT_EQ(kept, drag);
}

TEST(MonitorOverlays, TheDebugSnapshotSaysWhatIsAttachedAndWanted) {
    PreviewFixture bare;
    EXPECT_EQ(bare.state->surface_attach_debug().value()["monitors"], nlohmann::json::array());

    Shown f;
    ASSERT_TRUE(f.state->apply_surface_snapshot(1, 2, true, false, false, "program"));
    const nlohmann::json debug = f.state->surface_attach_debug().value();
    EXPECT_EQ(debug.dump(),
              R"({"input":{"fullscreen":"Program","program_geometry_ready":false,"program_visible":true,)"
              R"("source_geometry_ready":false,"source_visible":false},"monitors":[)"
              R"({"attached":false,"desired":false,"host":"main","monitor":"program"},)"
              R"({"attached":false,"desired":false,"host":"main","monitor":"source"}]})");
}

}  // namespace
}  // namespace tavik::preview
