#pragma once
// Following an auto-save task on the manual auto-save clock: the task tells
// the probe the deadline of every wait it begins, and the test moves the
// clock from one deadline to the next, waiting each time until the task has
// done its work and waits again. Nothing runs between two moves, so the
// times the task records are exactly the clock's.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "persistence/auto_save/timer_clock.hpp"

namespace tavik::commands::auto_save::testing {

using namespace std::chrono_literals;
using TimePoint = AutoSaveClock::time_point;

// The manual clock starts here, far from zero so no deadline is negative.
inline const TimePoint kStart{std::chrono::hours(1000)};

class ClockProbe {
public:
    void waiting(std::optional<TimePoint> deadline) {
        std::lock_guard held(mutex_);
        ++waits_;
        deadline_ = deadline;
        changed_.notify_all();
    }
    void ended() {
        std::lock_guard held(mutex_);
        ++ended_;
        deadline_.reset();
        changed_.notify_all();
    }
    void record(std::vector<std::chrono::milliseconds>& into) {
        std::lock_guard held(mutex_);
        into.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(AutoSaveClock::now() - kStart));
    }

    int waits() {
        std::lock_guard held(mutex_);
        return waits_;
    }
    int ends() {
        std::lock_guard held(mutex_);
        return ended_;
    }
    // Waits (in real time, 10 s at most) until the task began its n-th wait.
    void await_wait(int n) {
        std::unique_lock held(mutex_);
        ASSERT_TRUE(changed_.wait_for(held, 10s, [&] { return waits_ >= n; })) << "task never waited " << n;
    }
    void await_end(int n = 1) {
        std::unique_lock held(mutex_);
        ASSERT_TRUE(changed_.wait_for(held, 10s, [&] { return ended_ >= n; })) << "task never ended";
    }

    // Moves the clock to `at` (an offset from kStart), serving every deadline
    // on the way in order, until the task ends.
    void advance_to(std::chrono::milliseconds at) {
        const TimePoint target = kStart + at;
        for (;;) {
            std::optional<TimePoint> due;
            int seen = 0;
            int ends = 0;
            {
                std::lock_guard held(mutex_);
                seen = waits_;
                ends = ended_;
                if (deadline_ && *deadline_ <= target) due = deadline_;
            }
            if (!due) break;
            set_manual_auto_save_time(*due);
            std::unique_lock held(mutex_);
            const bool moved = changed_.wait_for(held, 10s, [&] { return waits_ > seen || ended_ > ends; });
            ASSERT_TRUE(moved) << "the task neither waited again nor ended";
        }
        set_manual_auto_save_time(target);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waits_ = 0;
    int ended_ = 0;
    std::optional<TimePoint> deadline_;
};

// Puts the manual clock at kStart for a test's life.
struct ManualClock {
    ManualClock() { set_manual_auto_save_time(kStart); }
    ~ManualClock() { use_steady_auto_save_time(); }
};

}  // namespace tavik::commands::auto_save::testing
