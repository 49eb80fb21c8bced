#include "preview/scheduler_paint.hpp"

#include <chrono>
#include <expected>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "preview/scheduler_types.hpp"
#include "src/preview/child_check.hpp"

namespace tavik::preview {
namespace {

using Painted = std::expected<int, std::string>;
using Confirmed = std::expected<bool, std::string>;

PaintRequest paint_request(std::uint64_t identity, PreviewMode mode = PreviewMode::paused()) {
    PaintRequest r;
    r.descriptor.content_hash = identity;
    r.mode = mode;
    return r;
}

// The value of a paint result that must not be an error.
template <class R>
auto got(const R& result) -> typename R::value_type {
    if (!result) {
        ADD_FAILURE() << "paint failed: " << result.error();
        return {};
    }
    return *result;
}

// Whether a paused request for `identity` would be skipped as shown already.
bool shows(PreviewScheduler& s, std::uint64_t identity) {
    return s.submit(paint_request(identity)).kind == SubmitOutcome::Kind::AlreadyPainted;
}

TEST(PaintIfLatest, AnOvertakenRequestNeverRunsItsPaint) {
    PreviewScheduler s(Monitor::Program);
    const std::uint64_t seven = s.submit(paint_request(70)).generation;
    const std::uint64_t eight = s.submit(paint_request(80)).generation;
    int runs = 0;
    const auto paint = [&]() -> Painted { return ++runs; };

    EXPECT_EQ(got(paint_if_latest(s, seven, 70, paint)), std::optional<int>());
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(got(paint_if_latest(s, eight, 80, paint)), std::optional<int>(1));
    EXPECT_EQ(s.painted_generation.load(), eight);
    EXPECT_TRUE(shows(s, 80));
}

TEST(PaintIfLatest, APaintErrorRecordsNothingAndMayBeRetried) {
    PreviewScheduler s(Monitor::Program);
    const std::uint64_t g = s.submit(paint_request(5)).generation;
    const auto failed = paint_if_latest(s, g, 5, []() -> Painted { return std::unexpected("upload failed"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "upload failed");
    EXPECT_EQ(s.painted_generation.load(), 0u);
    EXPECT_EQ(got(paint_if_latest(s, g, 5, []() -> Painted { return 3; })), std::optional<int>(3));
    EXPECT_TRUE(shows(s, 5));
}

TEST(PaintIfLatest, TheCallersChecksDecide) {
    PreviewScheduler s(Monitor::Program);
    const std::uint64_t g = s.submit(paint_request(5)).generation;
    int runs = 0;
    const auto yes = [] { return true; };
    const auto no = [] { return false; };

    EXPECT_EQ(got(paint_if_latest_confirmed(s, g, 5, no, [&]() -> Confirmed { return ++runs > 0; })), false);
    EXPECT_EQ(runs, 0);
    // A paint that reports "not painted" records nothing.
    EXPECT_EQ(got(paint_if_latest_confirmed(s, g, 5, yes, [&]() -> Confirmed { return ++runs < 0; })), false);
    EXPECT_EQ(s.painted_generation.load(), 0u);
    EXPECT_EQ(got(paint_if_latest_optional(s, g, 5, yes,
                                       []() -> std::expected<std::optional<int>, std::string> { return std::nullopt; })),
              std::optional<int>());
    EXPECT_EQ(s.painted_generation.load(), 0u);
    EXPECT_EQ(got(paint_if_latest_and(s, g, 5, no, []() -> std::expected<std::optional<int>, std::string> { return 1; })),
              std::optional<int>());
    EXPECT_EQ(got(paint_if_latest_and(s, g, 5, yes, []() -> std::expected<std::optional<int>, std::string> { return 2; })),
              std::optional<int>(2));
    EXPECT_EQ(s.painted_generation.load(), g);
    EXPECT_TRUE(shows(s, 5));
}

TEST(PaintIfLatest, MotionPaintsShowOnlyNewerFrames) {
    PreviewScheduler s(Monitor::Program);
    const auto drag = [&](std::uint64_t id) { return s.submit_motion(paint_request(id, PreviewMode::scrub())).generation; };
    const auto yes = [] { return true; };
    const auto paint = []() -> Confirmed { return true; };
    const std::uint64_t ten = drag(10);
    const std::uint64_t eleven = drag(11);
    const std::uint64_t twelve = drag(12);

    EXPECT_EQ(got(paint_if_motion_current_confirmed(s, twelve, 12, yes, paint)), true);
    EXPECT_EQ(got(paint_if_motion_current_confirmed(s, eleven, 11, yes, paint)), false);  // not newer
    EXPECT_EQ(got(paint_if_motion_current_confirmed(s, ten, 10, yes, paint)), false);
    const std::uint64_t fourteen = drag(14);
    ASSERT_TRUE(s.submit(paint_request(15, PreviewMode::scrub())).accepted());  // the floor moves past 14
    EXPECT_EQ(got(paint_if_motion_current_confirmed(s, fourteen, 14, yes, paint)), false);
    EXPECT_EQ(s.painted_generation.load(), twelve);
}

TEST(PaintIfModeCurrent, PlaybackPaintsFollowTheEpoch) {
    PreviewScheduler s(Monitor::Program);
    const std::uint64_t epoch = s.renew_playback_epoch();
    const auto paint = []() -> Painted { return 24; };
    EXPECT_EQ(got(paint_if_mode_current_and(s, epoch, [] { return false; }, paint)), std::optional<int>());
    EXPECT_EQ(got(paint_if_mode_current_and(s, epoch, [] { return true; }, paint)), std::optional<int>(24));
    s.renew_playback_epoch();
    int runs = 0;
    EXPECT_EQ(got(paint_if_mode_current_and(s, epoch, [] { return true; }, [&]() -> Painted { return ++runs; })),
              std::optional<int>());
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(s.painted_generation.load(), 0u);  // playback paints record nothing
}

TEST(PaintIfModeCurrent, SkipsAreExplainedWhileScrubDiagnosticsAreOn) {
    testing::in_child([] {
        std::string problems;
        ::setenv("TAVIK_SCRUB_DIAG", "1", 1);
        PreviewScheduler s(Monitor::Program);
        const std::uint64_t epoch = s.renew_playback_epoch();
        const auto paint = []() -> Painted { return 1; };
        ::testing::internal::CaptureStderr();
        (void)paint_if_mode_current_and(s, epoch, [] { return false; }, paint);
        s.renew_playback_epoch();
        (void)paint_if_mode_current_and(s, epoch, [] { return true; }, paint);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const auto first = err.find(" paint_skipped reason=not_current\n");
        const auto second = err.find(" paint_skipped reason=mode_epoch\n");
        testing::expect(problems, first != std::string::npos && second != std::string::npos && first < second,
                        "the two skip lines: " + err);
        return problems;
    });
}

// A paint holds the paint order lock from its currency test to its end: a
// surface change cannot slip in, a newer submit can (and wins next time).
TEST(PaintIfLatest, APaintInProgressHoldsOffSurfaceChanges) {
    PreviewScheduler s(Monitor::Program);
    const std::uint64_t g = s.submit(paint_request(1)).generation;
    std::latch in_paint(1);
    std::latch release(1);
    auto painter = std::async(std::launch::async, [&] {
        return paint_if_latest(s, g, 1, [&]() -> Painted {
            in_paint.count_down();
            release.wait();
            return 1;
        });
    });
    in_paint.wait();
    std::mutex inner;
    EXPECT_FALSE(try_lock_surface_change(s, inner));
    const SubmitOutcome newer = s.submit(paint_request(2));
    ASSERT_TRUE(newer.accepted());
    release.count_down();
    ASSERT_EQ(painter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(got(painter.get()), std::optional<int>(1));  // the stale frame still landed
    EXPECT_EQ(got(paint_if_latest(s, g, 1, []() -> Painted { return 1; })), std::optional<int>());

    auto held = try_lock_surface_change(s, inner);
    ASSERT_TRUE(held);
    held.reset();
    std::lock_guard busy_inner(inner);
    EXPECT_FALSE(try_lock_surface_change(s, inner));
    EXPECT_TRUE(s.surface_change.try_lock());  // a busy inner lock releases the paint order again
    s.surface_change.unlock();
}

TEST(PaintIfLatest, MonitorsPaintIndependently) {
    PreviewScheduler program(Monitor::Program);
    PreviewScheduler source(Monitor::Source);
    const std::uint64_t p = program.submit(paint_request(1)).generation;
    const std::uint64_t q = source.submit(paint_request(2)).generation;
    std::promise<void> source_done;
    auto done = source_done.get_future();
    auto painter = std::async(std::launch::async, [&] {
        return paint_if_latest(program, p, 1, [&]() -> Painted {
            // Waits inside its paint for the other monitor's paint to finish.
            return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? 1 : 0;
        });
    });
    EXPECT_EQ(got(paint_if_latest(source, q, 2, []() -> Painted { return 2; })), std::optional<int>(2));
    source_done.set_value();
    EXPECT_EQ(got(painter.get()), std::optional<int>(1));
}

}  // namespace
}  // namespace tavik::preview
