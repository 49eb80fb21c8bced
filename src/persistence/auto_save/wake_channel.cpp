#include "persistence/auto_save/wake_channel.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "runtime/sync.hpp"

namespace tavik::commands::auto_save {

namespace detail {

struct WakeChannelState {
    runtime::Notify wake;
    std::vector<std::shared_ptr<DeadlineSignal>> receivers;  // fixed once made
    std::mutex mutex;
    bool closed = false;  // guarded by mutex

    bool is_closed() {
        std::lock_guard held(mutex);
        return closed;
    }
};

}  // namespace detail

namespace {

// Owned by the sender's copies alone: when the last one goes, it closes the
// channel and wakes the forwarding task so the receivers learn of it.
struct SenderLink {
    explicit SenderLink(std::shared_ptr<detail::WakeChannelState> s) : state(std::move(s)) {}
    SenderLink(const SenderLink&) = delete;
    SenderLink& operator=(const SenderLink&) = delete;
    ~SenderLink() {
        {
            std::lock_guard held(state->mutex);
            state->closed = true;
        }
        state->wake.notify_one();
    }
    std::shared_ptr<detail::WakeChannelState> state;
};

// The sender is a plain notification; this task turns each one into a raise
// of every receiver's signal, and ends after passing on the close.
runtime::Task<void> forward_wakes(std::shared_ptr<detail::WakeChannelState> state) {
    for (;;) {
        co_await state->wake.notified();
        const bool closed = state->is_closed();
        for (const auto& receiver : state->receivers) receiver->raise();
        if (closed) co_return;
    }
}

}  // namespace

WakeReceiver::WakeReceiver(std::shared_ptr<detail::WakeChannelState> state, std::shared_ptr<DeadlineSignal> signal)
    : state_(std::move(state)), signal_(std::move(signal)) {}

bool WakeReceiver::closed() const { return state_->is_closed(); }

WakeChannel make_wake_channel() {
    auto state = std::make_shared<detail::WakeChannelState>();
    auto loop = DeadlineSignal::make();
    auto save_on_edit = DeadlineSignal::make();
    state->receivers = {loop, save_on_edit};
    auto link = std::make_shared<SenderLink>(state);
    // The sender points at the channel's notification but owns only the link.
    std::shared_ptr<runtime::Notify> sender(link, &state->wake);
    runtime::spawn(forward_wakes(state));
    return WakeChannel{std::move(sender), WakeReceiver(state, std::move(loop)), WakeReceiver(state, save_on_edit)};
}

}  // namespace tavik::commands::auto_save
