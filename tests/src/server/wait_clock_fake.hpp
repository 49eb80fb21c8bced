#pragma once
// A wait clock for the retry and poll loops: every wait returns at once,
// is recorded, and moves the clock on by its length.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "server/tasks_api.hpp"

namespace tavik::test {

class FakeWaitClock {
public:
    server::tasks::WaitClock clock() const {
        auto state = state_;
        return server::tasks::WaitClock{
            [state] {
                std::lock_guard lock(state->mutex);
                return state->now;
            },
            [state](std::chrono::milliseconds wait) -> runtime::Task<void> {
                {
                    std::lock_guard lock(state->mutex);
                    state->waits.push_back(wait);
                    state->now += wait;
                }
                co_return;
            }};
    }
    std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard lock(state_->mutex);
        return state_->waits;
    }

private:
    struct State {
        std::mutex mutex;
        std::chrono::steady_clock::time_point now{};
        std::vector<std::chrono::milliseconds> waits;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavik::test
