#pragma once
// A playback owner for the coordinator's tests: records every change it is
// told and lets the test wait for them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tavik-mlt/audio_output/output_coordinator.hpp"

namespace tavik::mlt::test {

class WaitingObserver final : public OutputObserver {
public:
    std::expected<void, std::string> apply(const OutputChange& change) override {
        {
            std::lock_guard held(mutex_);
            changes_.push_back(change);
        }
        arrived_.notify_all();
        return {};
    }
    // The changes once there are `count`, or what arrived within 5 s.
    std::vector<OutputChange> wait_for(std::size_t count) {
        std::unique_lock held(mutex_);
        arrived_.wait_for(held, std::chrono::seconds(5), [&] { return changes_.size() >= count; });
        return changes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<OutputChange> changes_;
};

}  // namespace tavik::mlt::test
