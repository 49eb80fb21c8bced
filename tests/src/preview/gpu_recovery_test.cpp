// Coming back from a lost device: the recovery thread's attempts on the
// (queued) main thread, the monitors rebuilt where and as they were, the
// event the page receives, and the attempts that must wait.

#include "preview/gpu_recovery.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/preview/fake_view_host.hpp"
#include "support/wait_until.hpp"

namespace tavik::preview {
namespace {

using testing::PreviewFixture;

// Shown monitors: the program in "main", the source in "editor-2".
struct Shown : PreviewFixture {
    Shown() {
        EXPECT_TRUE(state->init_on_window(app, "main"));
        state->update_bounds_seq(PreviewBounds{.x = 0, .y = 0, .width = 640, .height = 360}, 1, app);
        EXPECT_TRUE(state->attach_monitor_to_window(app, "editor-2", "source"));
        EXPECT_TRUE(state->update_source_bounds(PreviewBounds{.x = 10, .y = 0, .width = 320, .height = 180}, app));
    }
    std::shared_ptr<gpu::SharedGpu> device() {
        std::shared_ptr<gpu::SharedGpu> gpu;
        state->with_inner([&](MetalPreviewInner& inner) { gpu = inner.gpu; });
        return gpu;
    }
    void lose_device() { device()->device().raise_device_lost(gpu::DeviceLostReason::Unknown, "driver reset"); }
    // Runs the next attempt the recovery thread posts.
    void run_next_attempt() {
        ASSERT_TRUE(test::wait_until_true([&] { return app.posted_count() > 0; }));
        app.run_posted();
    }
};

TEST(GpuRecovery, ALostDeviceEndsInRestoredMonitorsAndOneEvent) {
    Shown f;
    const auto old_gpu = f.device();
    const auto old_program = f.program_view();
    const auto old_source = f.source_view();
    f.lose_device();
    f.lose_device();  // a second report of the same loss changes nothing
    EXPECT_TRUE(recovery_running());
    f.run_next_attempt();
    ASSERT_TRUE(test::wait_until_true([&] { return !f.app.emitted().empty(); }));
    const auto events = f.app.emitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "tavik:native-preview-restored");
    EXPECT_EQ(events[0].second.at("attempts"), 1);
    EXPECT_TRUE(events[0].second.at("recoveredInMs").is_number_unsigned());

    // New device and views, in the same windows, the program presented and
    // placed by its kept bounds; the old views left their windows.
    const auto new_gpu = f.device();
    ASSERT_TRUE(new_gpu);
    EXPECT_NE(new_gpu, old_gpu);
    EXPECT_FALSE(new_gpu->device_lost()->load());
    EXPECT_FALSE(old_program->alive);
    EXPECT_FALSE(old_source->alive);
    ASSERT_TRUE(f.program_view());
    ASSERT_TRUE(f.source_view());
    EXPECT_EQ(f.main->views.back(), f.program_view());
    EXPECT_EQ(f.editor->views.back(), f.source_view());
    EXPECT_EQ(f.program_view()->frame, old_program->frame);
    EXPECT_EQ(f.source_view()->frame, old_source->frame);
    f.state->with_inner([&](MetalPreviewInner& inner) {
        EXPECT_EQ(inner.program.label, "main");
        EXPECT_EQ(inner.program.bounds, (PreviewBounds{.x = 0, .y = 0, .width = 640, .height = 360}));
        EXPECT_EQ(inner.program.surface->size().width, 640u);
        ASSERT_TRUE(inner.source);
        EXPECT_EQ(inner.source->label, "editor-2");
        EXPECT_EQ(inner.source->surface->size().height, 180u);
    });
    EXPECT_FALSE(f.state->holds_lost_preview());

    // The new device's loss starts the same cycle again.
    ASSERT_TRUE(test::wait_until_true([] { return !recovery_running(); }));
    f.lose_device();
    f.run_next_attempt();
    ASSERT_TRUE(test::wait_until_true([&] { return f.app.emitted().size() == 2; }));
    EXPECT_NE(f.device(), new_gpu);
}

TEST(GpuRecovery, APaintHoldingTheSurfaceMakesTheFirstAttemptWait) {
    Shown f;
    std::promise<void> locked;
    std::promise<void> release;
    std::jthread painter([&] {
        std::lock_guard paint(f.state->scheduler(Monitor::Program).surface_change);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    f.lose_device();
    f.run_next_attempt();  // busy: later
    EXPECT_TRUE(f.app.emitted().empty());
    EXPECT_TRUE(f.device()) << "a busy attempt releases nothing";
    release.set_value();
    painter.join();
    f.run_next_attempt();
    ASSERT_TRUE(test::wait_until_true([&] { return !f.app.emitted().empty(); }));
    EXPECT_EQ(f.app.emitted()[0].second.at("attempts"), 2);
    EXPECT_GE(f.app.emitted()[0].second.at("recoveredInMs").get<std::uint64_t>(), 250u);
}

TEST(GpuRecovery, AClosedProgramWindowKeepsTheLostPreviewForLaterAttempts) {
    Shown f;
    f.lose_device();
    f.state->forget_window("main");
    EXPECT_EQ(f.state->recover_lost_gpu(), GpuRecovery::RetryLater);
    EXPECT_TRUE(f.state->holds_lost_preview());
    EXPECT_FALSE(f.state->with_inner([](MetalPreviewInner&) {})) << "the old state is released";
    EXPECT_FALSE(f.program_view());
    EXPECT_FALSE(f.source_view()) << "all or nothing: the source monitor is not rebuilt alone";
    EXPECT_EQ(f.state->recover_lost_gpu(), GpuRecovery::RetryLater);
    EXPECT_TRUE(f.state->holds_lost_preview());
    EXPECT_TRUE(f.app.emitted().empty());
    // The thread's own attempt is still queued; the test ends with it unrun.
}

TEST(GpuRecovery, NothingToRecoverWithoutAWindowOrALoss) {
    PreviewFixture never;
    EXPECT_EQ(never.state->recover_lost_gpu(), GpuRecovery::NothingToRecover);
    Shown healthy;
    EXPECT_EQ(healthy.state->recover_lost_gpu(), GpuRecovery::NothingToRecover);
    EXPECT_TRUE(healthy.program_view()->alive);
}

TEST(GpuRecovery, NotificationsDuringARecoveryStartOneThreadThatStopsWithoutAnEvent) {
    PreviewFixture f;  // never shown on a window
    std::vector<std::chrono::milliseconds> pauses;
    const auto notify = recovery_notify(f.app, [&](std::chrono::milliseconds d) { pauses.push_back(d); });
    (*notify)();
    (*notify)();
    ASSERT_TRUE(test::wait_until_true([&] { return f.app.posted_count() > 0; }));
    EXPECT_EQ(f.app.posted_count(), 1u);
    f.app.run_posted();
    ASSERT_TRUE(test::wait_until_true([] { return !recovery_running(); }));
    EXPECT_TRUE(f.app.emitted().empty());
    EXPECT_TRUE(pauses.empty());
}

TEST(GpuRecovery, PausesAndThePayload) {
    for (const auto& [attempt, ms] : {std::pair{1u, 250}, {39u, 250}, {40u, 2000}, {41u, 2000}, {500u, 2000}}) {
        EXPECT_EQ(retry_delay(attempt), std::chrono::milliseconds(ms)) << attempt;
    }
    EXPECT_EQ(json::to_text(PreviewRestored{2, 251}).value(), R"({"attempts":2,"recoveredInMs":251})");
}

}  // namespace
}  // namespace tavik::preview
