#include "preview/scheduler.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "preview/scheduler_paint.hpp"
#include "preview/scheduler_types.hpp"

namespace tavik::preview {
namespace {

using Kind = SubmitOutcome::Kind;
using Transition = ModeTransition::Kind;

PaintRequest request(std::uint64_t identity, PreviewMode mode = PreviewMode::scrub(),
                     std::optional<DispatchStamp> stamp = std::nullopt) {
    PaintRequest r;
    r.stamp = stamp;
    r.descriptor.content_hash = identity;
    r.mode = mode;
    return r;
}

// Paints `generation` the way render paths do.
void paint(PreviewScheduler& s, std::uint64_t generation, std::uint64_t identity) {
    const auto painted = paint_if_latest(s, generation, identity, []() -> std::expected<int, int> { return 1; });
    ASSERT_TRUE(painted && *painted);
}

TEST(PreviewScheduler, ANewerRequestCancelsTheOlderOne) {
    PreviewScheduler s(Monitor::Program);
    const SubmitOutcome first = s.submit(request(1));
    const SubmitOutcome second = s.submit(request(2));
    ASSERT_TRUE(first.accepted());
    ASSERT_TRUE(second.accepted());
    EXPECT_TRUE(first.cancel->load());
    EXPECT_FALSE(second.cancel->load());
    EXPECT_LT(first.generation, second.generation);
    EXPECT_EQ(s.latest_generation.load(), second.generation);
    EXPECT_EQ(s.motion_floor.load(), second.generation);
    EXPECT_EQ(s.latest_descriptor()->content_hash, 2u);
}

TEST(PreviewScheduler, APausedRequestForThePaintedPictureIsAlreadyPainted) {
    PreviewScheduler s(Monitor::Program);
    const SubmitOutcome shown = s.submit(request(42, PreviewMode::paused()));
    ASSERT_TRUE(shown.accepted());
    paint(s, shown.generation, 42);

    EXPECT_EQ(s.submit(request(42, PreviewMode::paused())).kind, Kind::AlreadyPainted);
    EXPECT_FALSE(shown.cancel->load());  // nothing was cancelled
    // Scrub requests and identity 0 always paint.
    EXPECT_EQ(s.submit(request(42, PreviewMode::scrub())).kind, Kind::Accepted);
    const SubmitOutcome other = s.submit(request(0, PreviewMode::paused()));
    EXPECT_EQ(other.kind, Kind::Accepted);

    // Another picture is on its way: asking for the shown one again must
    // overtake it, or the other picture would land over it.
    const SubmitOutcome again = s.submit(request(42, PreviewMode::paused()));
    ASSERT_TRUE(again.accepted());
    EXPECT_TRUE(other.cancel->load());
    paint(s, again.generation, 42);
    const std::uint64_t surface_epoch = s.surface_epoch.load();
    s.invalidate_surface();
    EXPECT_EQ(s.surface_epoch.load(), surface_epoch + 1);
    EXPECT_TRUE(again.cancel->load());
    EXPECT_EQ(s.submit(request(42, PreviewMode::paused())).kind, Kind::Accepted);
}

TEST(PreviewScheduler, MarkPaintedIgnoresAnOvertakenGeneration) {
    PreviewScheduler s(Monitor::Source);
    const SubmitOutcome old = s.submit(request(5, PreviewMode::paused()));
    ASSERT_TRUE(s.submit(request(6, PreviewMode::paused())).accepted());
    s.mark_painted(old.generation, 5);
    EXPECT_EQ(s.submit(request(5, PreviewMode::paused())).kind, Kind::Accepted);
}

TEST(PreviewScheduler, DispatchStampsKeepThePageOrder) {
    PreviewScheduler s(Monitor::Program);
    EXPECT_EQ(s.submit(request(1, PreviewMode::scrub(), DispatchStamp{7, 5})).kind, Kind::Accepted);
    EXPECT_EQ(s.submit(request(1, PreviewMode::scrub(), DispatchStamp{7, 4})).kind, Kind::OutOfOrder);
    EXPECT_EQ(s.submit(request(1, PreviewMode::scrub(), DispatchStamp{7, 5})).kind, Kind::Accepted);
    // Motion requests are tested against the stamps but leave them alone.
    EXPECT_EQ(s.submit_motion(request(1, PreviewMode::scrub(), DispatchStamp{7, 3})).kind, Kind::OutOfOrder);
    EXPECT_EQ(s.submit_motion(request(1, PreviewMode::scrub(), DispatchStamp{7, 9})).kind, Kind::Accepted);
    EXPECT_EQ(s.submit(request(1, PreviewMode::scrub(), DispatchStamp{7, 6})).kind, Kind::Accepted);

    // Eight pages are remembered; a ninth evicts the oldest page's entry.
    for (std::uint64_t page = 1; page <= 8; ++page) {
        if (page == 7) continue;
        ASSERT_EQ(s.submit(request(1, PreviewMode::scrub(), DispatchStamp{page, 10})).kind, Kind::Accepted);
    }
    EXPECT_EQ(s.submit(request(1, PreviewMode::scrub(), DispatchStamp{7, 1})).kind, Kind::OutOfOrder);
    EXPECT_EQ(s.submit(request(1, PreviewMode::scrub(), DispatchStamp{9, 10})).kind, Kind::Accepted);
    // Page 7 was the oldest entry: its order is forgotten.
    EXPECT_EQ(s.submit(request(1, PreviewMode::scrub(), DispatchStamp{7, 1})).kind, Kind::Accepted);
    EXPECT_EQ(s.submit(request(1, PreviewMode::scrub(), DispatchStamp{1, 9})).kind, Kind::Accepted);
}

TEST(PreviewScheduler, PlaybackOwnsTheMonitor) {
    PreviewScheduler s(Monitor::Program);
    EXPECT_EQ(s.submit(request(1, PreviewMode::playback(1))).kind, Kind::ModeConflict);
    EXPECT_FALSE(s.latest_descriptor());  // a refused playback request is dropped

    const ModeTransition start = s.set_mode(PreviewMode::playback(1));
    EXPECT_EQ(start.kind, Transition::StartPlayback);
    EXPECT_EQ(start.rate, 1.0f);
    EXPECT_EQ(s.set_mode(PreviewMode::playback(1)).kind, Transition::Noop);

    // A scrub request during playback conflicts but becomes the latest.
    EXPECT_EQ(s.submit(request(33, PreviewMode::scrub())).kind, Kind::ModeConflict);
    EXPECT_EQ(s.submit_motion(request(34, PreviewMode::scrub())).kind, Kind::ModeConflict);
    EXPECT_EQ(s.submit(request(35, PreviewMode::playback(1))).kind, Kind::Accepted);
    EXPECT_EQ(s.submit(request(33, PreviewMode::scrub())).kind, Kind::ModeConflict);

    const std::uint64_t generation = s.latest_generation.load();
    const ModeTransition faster = s.set_mode(PreviewMode::playback(2));
    EXPECT_EQ(faster.kind, Transition::StartPlayback);
    ASSERT_TRUE(faster.latest);
    EXPECT_EQ(faster.latest->content_hash, 33u);
    EXPECT_GT(s.latest_generation.load(), generation);

    const ModeTransition pin = s.set_mode(PreviewMode::paused());
    EXPECT_EQ(pin.kind, Transition::StopAndPin);
    ASSERT_TRUE(pin.latest);
    EXPECT_EQ(pin.latest->content_hash, 33u);
}

TEST(PreviewScheduler, ModeTransitions) {
    const struct {
        const char* name;
        PreviewMode from;
        PreviewMode to;
        bool with_latest;
        Transition transition;
        bool new_generation;
    } cases[] = {
        {"playback to pause", PreviewMode::playback(1), PreviewMode::paused(), true, Transition::StopAndPin, true},
        {"playback to pause, nothing shown", PreviewMode::playback(1), PreviewMode::paused(), false,
         Transition::StopForDrag, true},
        {"playback to scrub", PreviewMode::playback(-1), PreviewMode::scrub(), true, Transition::StopForDrag, true},
        {"pause to playback", PreviewMode::paused(), PreviewMode::playback(1), true, Transition::StartPlayback, true},
        {"pause to scrub", PreviewMode::paused(), PreviewMode::scrub(), true, Transition::Noop, true},
        {"scrub to pause", PreviewMode::scrub(), PreviewMode::paused(), true, Transition::Noop, false},
        {"scrub to scrub", PreviewMode::scrub(), PreviewMode::scrub(), true, Transition::Noop, false},
    };
    for (const auto& c : cases) {
        PreviewScheduler s(Monitor::Program);
        s.set_mode(c.from);
        if (c.with_latest) {
            ASSERT_TRUE(s.submit(request(9, c.from)).accepted()) << c.name;
        }
        const std::uint64_t generation = s.latest_generation.load();
        const std::uint64_t epoch = s.mode_epoch.load();
        const bool same = c.from == c.to;
        EXPECT_EQ(s.set_mode(c.to).kind, c.transition) << c.name;
        EXPECT_EQ(s.latest_generation.load() != generation, c.new_generation) << c.name;
        EXPECT_EQ(s.mode_epoch.load(), same ? epoch : epoch + 1) << c.name;
        EXPECT_TRUE(s.current_mode() == c.to) << c.name;
    }
}

TEST(PreviewScheduler, AMotionDragFromPauseKeepsItsFlagIntoScrub) {
    PreviewScheduler s(Monitor::Program);
    const SubmitOutcome a = s.submit_motion(request(1, PreviewMode::scrub()));
    const SubmitOutcome b = s.submit_motion(request(2, PreviewMode::scrub()));
    ASSERT_TRUE(a.accepted());
    ASSERT_TRUE(b.accepted());
    EXPECT_EQ(a.cancel, b.cancel);  // one flag for the run
    EXPECT_EQ(s.motion_floor.load(), 0u);
    const std::uint64_t generation = s.latest_generation.load();
    EXPECT_EQ(s.set_mode(PreviewMode::scrub()).kind, Transition::Noop);
    EXPECT_EQ(s.latest_generation.load(), generation);
    EXPECT_FALSE(a.cancel->load());
    // A plain request ends the run: the shared flag is cancelled.
    ASSERT_TRUE(s.submit(request(3)).accepted());
    EXPECT_TRUE(a.cancel->load());
    const SubmitOutcome c = s.submit_motion(request(4, PreviewMode::scrub()));
    EXPECT_NE(c.cancel, a.cancel);
}

TEST(PreviewScheduler, ADeadlineThatHasComeIsExpired) {
    PreviewScheduler s(Monitor::Program);
    PaintRequest r = request(1);
    r.deadline = std::chrono::steady_clock::now();
    EXPECT_EQ(s.submit(r).kind, Kind::Expired);
    EXPECT_EQ(s.submit_motion(r).kind, Kind::Expired);
    r.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    EXPECT_EQ(s.submit(r).kind, Kind::Accepted);
}

TEST(PreviewScheduler, RenewingThePlaybackEpoch) {
    PreviewScheduler s(Monitor::Program);
    EXPECT_EQ(s.renew_playback_epoch(), 1u);
    EXPECT_EQ(s.renew_playback_epoch(), 2u);
    EXPECT_EQ(s.mode_epoch.load(), 2u);
}

TEST(PreviewMode, DebugText) {
    EXPECT_EQ(debug_text(PreviewMode::paused()), "Paused");
    EXPECT_EQ(debug_text(PreviewMode::scrub()), "Scrub");
    EXPECT_EQ(debug_text(PreviewMode::playback(1)), "Playback { rate: 1.0 }");
    EXPECT_EQ(debug_text(PreviewMode::playback(-0.5f)), "Playback { rate: -0.5 }");
    EXPECT_EQ(monitor_name(Monitor::Source), "Source");
}

}  // namespace
}  // namespace tavik::preview
