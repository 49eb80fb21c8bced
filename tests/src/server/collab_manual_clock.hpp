#pragma once
// The session's clocks under the test's hand: the wall clock stands at a
// whole second (so jitter adds nothing and a wait is 3/4 of its duration),
// the steady clock moves only when told, and timers fire only when the
// test fires them. Every delay asked for is recorded.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "server/collab_connection.hpp"

namespace tavik::server::collab::testing {

class ManualClock final : public TimeSource {
public:
    std::chrono::system_clock::time_point wall_now() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    std::chrono::steady_clock::time_point steady_now() const override {
        std::lock_guard lock(mutex_);
        return steady_;
    }

    struct Pending final : Timer {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
        bool cancelled = false;
        std::mutex* mutex = nullptr;
        void cancel() override {
            std::lock_guard lock(*mutex);
            cancelled = true;
        }
    };

    std::shared_ptr<Timer> start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        auto timer = std::make_shared<Pending>();
        timer->delay = delay;
        timer->fire = std::move(fire);
        timer->mutex = &timer_mutex_;
        std::lock_guard lock(mutex_);
        timers_.push_back(timer);
        return timer;
    }

    // Fires every live timer of `delay` or less; answers how many fired.
    int fire_up_to(std::chrono::milliseconds delay) {
        std::vector<std::shared_ptr<Pending>> due;
        {
            std::lock_guard lock(mutex_);
            std::lock_guard timers(timer_mutex_);
            std::erase_if(timers_, [&](const auto& t) {
                if (t->cancelled) return true;
                if (t->delay > delay) return false;
                due.push_back(t);
                return true;
            });
        }
        for (auto& t : due) t->fire();
        return static_cast<int>(due.size());
    }
    // The delays of live timers of at most `limit`, oldest first.
    std::vector<std::chrono::milliseconds> live_delays(std::chrono::milliseconds limit) const {
        std::vector<std::chrono::milliseconds> out;
        std::lock_guard lock(mutex_);
        std::lock_guard timers(timer_mutex_);
        for (const auto& t : timers_) {
            if (!t->cancelled && t->delay <= limit) out.push_back(t->delay);
        }
        return out;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        steady_ += by;
    }
    void set_wall(std::chrono::system_clock::time_point wall) {
        std::lock_guard lock(mutex_);
        wall_ = wall;
    }

private:
    mutable std::mutex mutex_;
    mutable std::mutex timer_mutex_;
    std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'700'000'000)};
    std::chrono::steady_clock::time_point steady_{};
    std::vector<std::shared_ptr<Pending>> timers_;
};

}  // namespace tavik::server::collab::testing
