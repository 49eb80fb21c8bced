#include "preview/monitors/program/playback/worker/clock.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "src/preview/monitors/program/playback/worker/tick_loop_fixture.hpp"
#include "preview/monitors/program/playback/worker/timer.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {
namespace {

using namespace testing;

TEST(PlaybackClock, BoundedSleepsEndOnTimeInPiecesOfAtMost100ms) {
    struct Case {
        double delay;
        std::size_t pieces;
    };
    for (const Case c : {Case{0.016, 1}, Case{0.1, 1}, Case{0.25, 3}, Case{0, 0}, Case{-1, 0},
                         Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        FakeClock clock;
        const Instant begin = clock.now();
        sleep_bounded(clock, c.delay);
        EXPECT_EQ(clock.sleeps.size(), c.pieces) << c.delay;
        for (const Nanos piece : clock.sleeps) EXPECT_LE(piece, kLongestSleep);
        if (c.delay > 0) {
            EXPECT_NEAR(seconds_of(clock.now() - begin), c.delay, 1e-9);
        }
    }
}

TEST(PlaybackClock, AnEndlessDelayIsSleptInBoundedPieces) {
    FakeClock clock;
    int pieces = 0;
    // Only the infinite case needs a way out: the fake stops after 20 pieces.
    clock.on_sleep = [&] {
        if (++pieces == 20) throw 0;
    };
    EXPECT_ANY_THROW(sleep_bounded(clock, std::numeric_limits<double>::infinity()));
    for (const Nanos piece : clock.sleeps) EXPECT_EQ(piece, kLongestSleep);
}

TEST(PlaybackTimer, HoldsOneNanosecondTimerSlackAndRestoresIt) {
    const unsigned long before = current_timer_slack_ns();
    {
        auto activity = HighResolutionTimer::hold();
        ASSERT_TRUE(activity.active());
        EXPECT_EQ(current_timer_slack_ns(), 1u);
        auto moved = std::move(activity);
        EXPECT_FALSE(activity.active());
    }
    EXPECT_EQ(current_timer_slack_ns(), before);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::worker
