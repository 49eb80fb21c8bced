#pragma once
// A token clock the test moves by hand: wall-clock time for expiry and
// backoff, and the proactive refresh's waits, which fire when `advance`
// passes their deadline.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "server/token_state.hpp"

namespace tavik::test {

class ManualTokenClock final : public server::TokenClock {
public:
    std::chrono::system_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }

    std::function<void()> after(std::chrono::seconds delay, std::function<void()> wake) const override {
        auto wait = std::make_shared<Wait>();
        {
            std::lock_guard lock(mutex_);
            wait->deadline = elapsed_ + delay;
            wait->wake = std::move(wake);
            waits_.push_back(wait);
        }
        return [this, wait] {
            std::lock_guard lock(mutex_);
            wait->wake = nullptr;
        };
    }

    // Moves both clocks on and wakes the waits now due.
    void advance(std::chrono::seconds by) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            wall_ += by;
            elapsed_ += by;
            for (auto& wait : waits_) {
                if (wait->wake && wait->deadline <= elapsed_) due.push_back(std::exchange(wait->wake, nullptr));
            }
            std::erase_if(waits_, [](const auto& wait) { return !wait->wake; });
        }
        for (auto& wake : due) wake();
    }

    // The delays of the waits still pending, counted from now.
    std::vector<std::chrono::seconds> pending() const {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::seconds> left;
        for (const auto& wait : waits_) {
            if (wait->wake) left.push_back(wait->deadline - elapsed_);
        }
        return left;
    }

private:
    struct Wait {
        std::chrono::seconds deadline{0};
        std::function<void()> wake;
    };
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point wall_ =
        std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + std::chrono::hours(12);
    std::chrono::seconds elapsed_{0};
    mutable std::vector<std::shared_ptr<Wait>> waits_;
};

}  // namespace tavik::test
