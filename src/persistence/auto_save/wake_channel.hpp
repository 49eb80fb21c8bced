#pragma once
// The wake channel of one window's auto-save tasks: one sender, kept in the
// window's `AutoSaveState::loop_wake`, and one receiver for each task (the
// loop and save-on-edit). Notifying the sender wakes every receiver; once
// the last copy of the sender is gone the channel is closed and every
// receiver is woken to see it, which is how a restarted loop ends the tasks
// of the one before.
//
//   WakeChannel channel = make_wake_channel();
//   channel.sender->notify_one();          // a preference changed
//   co_await channel.loop.signal().wait_until(deadline);
//   if (channel.loop.closed()) co_return;

#include <memory>

#include "persistence/auto_save/deadline_signal.hpp"

namespace tavik::runtime {
class Notify;
}

namespace tavik::commands::auto_save {

namespace detail {
struct WakeChannelState;
}

class WakeReceiver {
public:
    WakeReceiver(std::shared_ptr<detail::WakeChannelState> state, std::shared_ptr<DeadlineSignal> signal);

    // Raised by every wake and by the closing of the channel.
    DeadlineSignal& signal() const { return *signal_; }
    const std::shared_ptr<DeadlineSignal>& shared_signal() const { return signal_; }
    bool closed() const;

private:
    std::shared_ptr<detail::WakeChannelState> state_;
    std::shared_ptr<DeadlineSignal> signal_;
};

struct WakeChannel {
    std::shared_ptr<runtime::Notify> sender;
    WakeReceiver loop;
    WakeReceiver save_on_edit;
};

// A new channel, with the task that hands its wakes to both receivers.
WakeChannel make_wake_channel();

}  // namespace tavik::commands::auto_save
