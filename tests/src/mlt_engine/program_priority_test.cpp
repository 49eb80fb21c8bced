// Program playback's priority: the foreground holds on a hand-driven release
// clock, counted by a render gate of the test's own, and the flags with the
// wait for the program monitor to let go.

#include "mlt_engine/program_priority.hpp"

#include <future>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace tavik::commands::program_priority {
namespace {

using namespace std::chrono_literals;

// The release clock: delayed releases wait here until the test lets the
// delay pass for them.
class ManualDelay {
public:
    DelayedRun run() {
        return [this](std::function<void()> work) { pending_.push_back(std::move(work)); };
    }
    std::size_t pending() const { return pending_.size(); }
    // The delay passes for the releases started so far.
    void elapse() {
        auto due = std::move(pending_);
        pending_.clear();
        for (auto& work : due) work();
    }
    // The delay passes for the oldest release only.
    void elapse_first() {
        auto work = std::move(pending_.front());
        pending_.erase(pending_.begin());
        work();
    }

private:
    std::vector<std::function<void()>> pending_;
};

struct Holds {
    mlt::RenderGates gates;
    ManualDelay delay;
    ForegroundHold realtime{gates, delay.run()};
    ForegroundHold intent{gates, delay.run()};
};

TEST(ForegroundHold, IsHeldOnceAndLetsGoOnlyAfterTheDelayUnlessBoundAgain) {
    Holds h;
    // Releasing a hold that is not held does nothing, and starts nothing.
    bind_foreground_hold(h.realtime, false);
    EXPECT_EQ(h.delay.pending(), 0u);
    EXPECT_FALSE(h.gates.foreground_render_pending());

    // Bound twice, it counts once: one release lets the count fall to zero.
    bind_foreground_hold(h.realtime, true);
    bind_foreground_hold(h.realtime, true);
    EXPECT_TRUE(h.gates.foreground_render_pending());
    bind_foreground_hold(h.realtime, false);
    EXPECT_TRUE(h.realtime.held());  // not before the delay
    EXPECT_TRUE(h.gates.foreground_render_pending());
    h.delay.elapse();
    EXPECT_FALSE(h.realtime.held());
    EXPECT_FALSE(h.gates.foreground_render_pending());

    // Released, then bound again within the delay: held throughout.
    bind_foreground_hold(h.realtime, true);
    bind_foreground_hold(h.realtime, false);
    bind_foreground_hold(h.realtime, true);
    h.delay.elapse();
    EXPECT_TRUE(h.realtime.held());
    EXPECT_TRUE(h.gates.foreground_render_pending());

    // Two releases: only the later one's delay acts.
    bind_foreground_hold(h.realtime, false);
    bind_foreground_hold(h.realtime, false);
    ASSERT_EQ(h.delay.pending(), 2u);
    h.delay.elapse_first();
    EXPECT_TRUE(h.realtime.held());
    h.delay.elapse_first();
    EXPECT_FALSE(h.realtime.held());
    EXPECT_FALSE(h.gates.foreground_render_pending());
}

TEST(ForegroundHold, TheTwoHoldsCountApart) {
    Holds h;
    bind_foreground_hold(h.realtime, true);
    bind_foreground_hold(h.intent, true);
    bind_foreground_hold(h.intent, false);
    h.delay.elapse();
    EXPECT_FALSE(h.intent.held());
    EXPECT_TRUE(h.realtime.held());
    EXPECT_TRUE(h.gates.foreground_render_pending());
    bind_foreground_hold(h.realtime, false);
    h.delay.elapse();
    EXPECT_FALSE(h.gates.foreground_render_pending());
}

class ProgramFlags : public ::testing::Test {
protected:
    void TearDown() override {
        set_program_realtime_active(false);
        set_program_playback_intent_active(false);
        PROGRAM_PLAYBACK_LOOP_ACTIVE.store(false);
    }
};

TEST_F(ProgramFlags, ReleasedWaitsForBothFlagsAndIgnoresTheLoop) {
    // Both clear: completes at once.
    asio::co_spawn(runtime::async_pool(), program_realtime_released(), asio::use_future).get();

    PROGRAM_PLAYBACK_LOOP_ACTIVE.store(true);
    EXPECT_FALSE(program_realtime_active());
    set_program_realtime_active(true);
    set_program_playback_intent_active(true);
    EXPECT_TRUE(program_realtime_active());
    EXPECT_TRUE(program_realtime_hold().held());

    auto released = asio::co_spawn(runtime::async_pool(), program_realtime_released(), asio::use_future);
    // Real time lowered while the intent stays: still waiting after the wake.
    set_program_realtime_active(false);
    EXPECT_FALSE(PROGRAM_REALTIME_ACTIVE.load());
    EXPECT_TRUE(program_realtime_active());
    // The released hold lets go only after its delay.
    EXPECT_TRUE(program_realtime_hold().held());
    EXPECT_EQ(released.wait_for(50ms), std::future_status::timeout);
    set_program_playback_intent_active(false);
    released.get();
    EXPECT_FALSE(program_realtime_active());

    // One release wakes every waiter.
    set_program_realtime_active(true);
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(asio::co_spawn(runtime::async_pool(), program_realtime_released(), asio::use_future));
    }
    set_program_realtime_active(false);
    for (auto& waiter : waiters) waiter.get();
}

}  // namespace
}  // namespace tavik::commands::program_priority
