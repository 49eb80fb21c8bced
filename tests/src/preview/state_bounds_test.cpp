// Monitor geometry: program bounds with sequence numbers and their
// acknowledgement, layout epochs, frame-only moves, the source monitor's
// lazy creation, and the retry loop when a paint holds the locks.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "src/preview/fake_view_host.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::preview {
namespace {

using testing::PreviewFixture;

PreviewBounds panel(double x, double y, double w, double h, std::optional<std::uint64_t> epoch = std::nullopt) {
    return PreviewBounds{.x = x, .y = y, .width = w, .height = h, .layout_epoch = epoch};
}

struct Initialised : PreviewFixture {
    Initialised() { EXPECT_TRUE(state->init_on_window(app, "main")); }
    ~Initialised() {
        // No retry loop outlives the fixture's application.
        (void)state->pending_bounds().take_program();
        (void)state->pending_bounds().take_source();
        (void)state->pending_bounds().take_program_frame();
        (void)state->pending_bounds().take_source_frame();
        for (int i = 0; i < 500 && state->pending_bounds().retry_scheduled.load(); ++i) {
            app.run_posted();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::pair<std::uint32_t, std::uint32_t> program_size() {
        gpu::Size size;
        state->with_inner([&](MetalPreviewInner& inner) { size = inner.program.surface->size(); });
        return {size.width, size.height};
    }
    // Runs posted drains until `done`, for up to 10 s.
    template <class Done>
    bool drain_until(Done done) {
        for (int i = 0; i < 1000; ++i) {
            app.run_posted();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST(ProgramBounds, SequencesOnlyMoveForwardAndAreAcknowledged) {
    Initialised f;
    f.state->update_bounds_seq(panel(100, 50, 640, 360), 7, f.app);
    EXPECT_EQ(f.state->acknowledged_bounds_seq(), 7u);
    EXPECT_EQ(f.program_view()->frame, (ViewRect{100, 50, 640, 360}));
    EXPECT_EQ(f.program_size(), (std::pair<std::uint32_t, std::uint32_t>{640, 360}));
    EXPECT_TRUE(f.state->wait_for_bounds_ack(7, std::chrono::milliseconds(0)));

    // An older sequence is dropped without acknowledgement; the same one applies again.
    f.state->update_bounds_seq(panel(0, 0, 200, 100), 5, f.app);
    EXPECT_EQ(f.program_view()->frame, (ViewRect{100, 50, 640, 360}));
    f.state->update_bounds_seq(panel(1, 2, 300, 200), 7, f.app);
    EXPECT_EQ(f.program_view()->frame, (ViewRect{1, 2, 300, 200}));
    EXPECT_EQ(f.state->acknowledged_bounds_seq(), 7u);
    EXPECT_FALSE(f.state->pending_bounds().pending.load());
}

TEST(ProgramBounds, TheSlotKeepsTheHigherOfTwoSequences) {
    PendingBoundsSlot slot;
    slot.set_program(panel(0, 0, 30, 30), 3);
    slot.set_program(panel(0, 0, 20, 20), 2);
    EXPECT_TRUE(slot.pending.load());
    const auto kept = slot.take_program();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->second, 3u);
    EXPECT_EQ(kept->first.width, 30);
    slot.recompute_pending();
    EXPECT_FALSE(slot.pending.load());
    slot.set_source_frame(panel(0, 0, 1, 1));
    EXPECT_TRUE(slot.has_pending());
    slot.recompute_pending();
    EXPECT_FALSE(slot.pending.load());  // frame-only moves do not hold paints back
}

TEST(ProgramBounds, PanelPixelsAreKnownOnlyOnceBoundsCame) {
    Initialised f;
    EXPECT_EQ(f.state->program_panel_pixel_dimensions(), std::nullopt);
    PreviewBounds b = panel(0, 0, 500, 250);
    b.scale_factor = 2;
    b.resolution_scale = 0.5;
    b.content_width = 1920;
    b.content_height = 1080;
    f.state->update_bounds_seq(b, 1, f.app);
    EXPECT_EQ(f.state->program_panel_pixel_dimensions(), (std::pair<std::uint32_t, std::uint32_t>{500, 250}));
    // Full screen: the surface's configured size.
    ASSERT_TRUE(f.state->apply_surface_snapshot(1, 0, true, false, false, "program"));
    EXPECT_EQ(f.state->program_panel_pixel_dimensions(), (std::pair<std::uint32_t, std::uint32_t>{1080, 540}));
}

TEST(ProgramBounds, BoundsOfALaterLayoutWaitForItsSnapshotAndOlderOnesAreDroppedButAcknowledged) {
    Initialised f;
    f.state->update_bounds_seq(panel(0, 0, 400, 300, 1), 1, f.app);
    EXPECT_EQ(f.state->acknowledged_bounds_seq(), 0u);
    EXPECT_TRUE(f.state->pending_bounds().pending.load());
    ASSERT_TRUE(f.state->apply_surface_snapshot(1, 1, true, false, false, std::nullopt));
    ASSERT_TRUE(f.drain_until([&] { return f.state->acknowledged_bounds_seq() == 1; }));
    EXPECT_EQ(f.program_view()->frame, (ViewRect{0, 0, 400, 300}));
    EXPECT_TRUE(f.program_view()->attached);

    ASSERT_TRUE(f.state->apply_surface_snapshot(2, 5, true, false, false, std::nullopt));
    f.state->update_bounds_seq(panel(9, 9, 100, 100, 3), 2, f.app);
    EXPECT_EQ(f.state->acknowledged_bounds_seq(), 2u);
    EXPECT_EQ(f.state->stale_geometry_drops(Monitor::Program), 1u);
    EXPECT_EQ(f.program_view()->frame, (ViewRect{0, 0, 400, 300}));
}

TEST(ProgramBounds, WithTheSourceFullScreenProgramBoundsAreAcknowledgedButNotApplied) {
    Initialised f;
    ASSERT_TRUE(f.state->apply_surface_snapshot(1, 0, true, true, false, "source"));
    f.state->update_bounds_seq(panel(5, 5, 200, 100), 4, f.app);
    EXPECT_EQ(f.state->acknowledged_bounds_seq(), 4u);
    EXPECT_EQ(f.program_view()->frame, (ViewRect{0, 0, 1, 1}));
    EXPECT_EQ(f.state->update_frame_only(panel(5, 5, 200, 100), f.app).has_value(), true);
    EXPECT_EQ(f.program_view()->frame, (ViewRect{0, 0, 1, 1}));
}

TEST(ProgramBounds, APaintHoldingTheLocksDefersBoundsToTheRetryLoop) {
    Initialised f;
    std::promise<void> locked;
    std::promise<void> release;
    std::thread painter([&] {
        std::lock_guard paint(f.state->scheduler().surface_change);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    f.state->update_bounds_seq(panel(3, 4, 320, 240), 9, f.app);
    EXPECT_TRUE(f.state->pending_bounds().pending.load());  // paints are skipped meanwhile
    EXPECT_EQ(f.state->acknowledged_bounds_seq(), 0u);
    EXPECT_TRUE(f.state->pending_bounds().retry_scheduled.load());
    release.set_value();
    painter.join();
    ASSERT_TRUE(f.drain_until([&] { return f.state->acknowledged_bounds_seq() == 9; }));
    EXPECT_EQ(f.program_view()->frame, (ViewRect{3, 4, 320, 240}));
    ASSERT_TRUE(f.drain_until([&] { return !f.state->pending_bounds().retry_scheduled.load(); }));
    EXPECT_FALSE(f.state->pending_bounds().pending.load());
}

TEST(ProgramBounds, APresentInProgressKeepsBoundsPendingUntilItIsOver) {
    Initialised f;
    MonitorSurface* surface = nullptr;
    std::shared_ptr<gpu::SharedGpu> gpu;
    f.state->with_inner([&](MetalPreviewInner& inner) {
        surface = inner.program.surface.get();
        gpu = inner.gpu;
    });
    std::promise<void> presenting;
    std::promise<void> finish;
    std::shared_future<void> finished = finish.get_future().share();
    surface->before_present_hook = [&] {
        presenting.set_value();
        finished.wait();
    };
    std::thread painter([&] {
        auto texture = gpu::Texture::make("frame", 4, 4);
        PresentFrameArgs args;
        args.source = texture;
        args.source_size = {4, 4};
        args.sequence_size = {4, 4};
        (void)surface->present_frame_with_spatial_chrome(*gpu, args, std::nullopt, std::nullopt);
    });
    presenting.get_future().wait();
    f.state->update_bounds_seq(panel(8, 8, 160, 90), 4, f.app);
    EXPECT_EQ(f.state->acknowledged_bounds_seq(), 0u);
    EXPECT_TRUE(f.state->pending_bounds().pending.load());  // paints are skipped meanwhile
    finish.set_value();
    painter.join();
    surface->before_present_hook = nullptr;
    ASSERT_TRUE(f.drain_until([&] { return f.state->acknowledged_bounds_seq() == 4; }));
    EXPECT_EQ(f.program_view()->frame, (ViewRect{8, 8, 160, 90}));
    EXPECT_EQ(f.program_size(), (std::pair<std::uint32_t, std::uint32_t>{160, 90}));
}

TEST(ProgramBounds, FrameOnlyMovesKeepTheDrawableSize) {
    Initialised f;
    f.state->update_bounds_seq(panel(0, 0, 640, 360), 1, f.app);
    ASSERT_TRUE(f.state->update_frame_only(panel(50, 60, 320, 180), f.app));
    EXPECT_EQ(f.program_view()->frame, (ViewRect{50, 60, 320, 180}));
    EXPECT_EQ(f.program_size(), (std::pair<std::uint32_t, std::uint32_t>{640, 360}));
}

TEST(ProgramBounds, ViewsArePlacedRelativeToTheHostFrame) {
    Initialised f;
    f.main->host = {0, 24, 1280, 776};  // a bar above the page
    f.state->update_bounds_seq(panel(10, 20, 300, 200), 1, f.app);
    EXPECT_EQ(f.program_view()->frame, (ViewRect{10, 44, 300, 200}));
}

TEST(SourceBounds, TheFirstBoundsCreateTheSourceMonitorInTheProgramsEditorWindow) {
    Initialised f;
    ASSERT_TRUE(f.state->attach_monitor_to_window(f.app, "editor-2", "program"));
    f.state->update_source_bounds(panel(0, 0, 100, 100), f.app);
    f.state->update_source_bounds(panel(700, 10, 480, 270), f.app);
    auto source = f.source_view();
    ASSERT_TRUE(source);
    EXPECT_EQ(f.editor->views.back(), source);
    EXPECT_EQ(source->frame, (ViewRect{700, 10, 480, 270}));

    // Torn off into its own window, the program monitor leaves the source to "main".
    Initialised g;
    g.host->add("monitor-program");
    ASSERT_TRUE(g.state->attach_monitor_to_window(g.app, "monitor-program", "program"));
    g.state->update_source_bounds(panel(0, 0, 100, 100), g.app);
    ASSERT_TRUE(g.source_view());
    EXPECT_EQ(g.main->views.back(), g.source_view());
}

TEST(SourceBounds, WithTheProgramFullScreenOrAnOlderLayoutSourceBoundsAreDropped) {
    Initialised f;
    ASSERT_TRUE(f.state->apply_surface_snapshot(1, 4, true, true, false, "program"));
    f.state->update_source_bounds(panel(0, 0, 100, 100), f.app);
    EXPECT_FALSE(f.source_view());
    ASSERT_TRUE(f.state->apply_surface_snapshot(2, 4, true, true, false, std::nullopt));
    f.state->update_source_bounds(panel(0, 0, 100, 100, 2), f.app);
    EXPECT_FALSE(f.source_view());
    EXPECT_EQ(f.state->stale_geometry_drops(Monitor::Source), 1u);
    f.state->update_source_bounds(panel(0, 0, 100, 100, 4), f.app);
    ASSERT_TRUE(f.source_view());
    EXPECT_TRUE(f.source_view()->attached);
}

}  // namespace
}  // namespace tavik::preview
