#pragma once
// A turn's cancel flag: the turn's owner raises it, the provider request
// watches it between reads. A flag whose owner has gone away reads as
// raised, so a request nobody waits for any more stops as well.

#include <atomic>
#include <memory>
#include <utility>

namespace tavik::subscription_runtime {

class CancelReceiver;

class CancelSender {
public:
    void raise() const { state_->store(true); }

private:
    friend std::pair<CancelSender, CancelReceiver> cancel_channel();
    explicit CancelSender(std::shared_ptr<std::atomic<bool>> state) : state_(std::move(state)) {}
    std::shared_ptr<std::atomic<bool>> state_;
};

class CancelReceiver {
public:
    // Raised, or no sender is left.
    bool cancelled() const {
        const auto state = state_.lock();
        return !state || state->load();
    }

private:
    friend std::pair<CancelSender, CancelReceiver> cancel_channel();
    explicit CancelReceiver(std::weak_ptr<std::atomic<bool>> state) : state_(std::move(state)) {}
    std::weak_ptr<std::atomic<bool>> state_;
};

inline std::pair<CancelSender, CancelReceiver> cancel_channel() {
    auto state = std::make_shared<std::atomic<bool>>(false);
    CancelReceiver receiver{std::weak_ptr<std::atomic<bool>>(state)};
    return {CancelSender{std::move(state)}, std::move(receiver)};
}

}  // namespace tavik::subscription_runtime
