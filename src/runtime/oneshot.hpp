#pragma once
// A one-shot channel: one value handed from any thread (the GUI thread, a
// callback of a library) to one waiting task.
//
//   auto [sender, receiver] = runtime::oneshot<int>();
//   shell.run_on_main([sender] { sender.send(42); });
//   std::optional<int> got = co_await receiver.receive();   // 42
//
// The sender may be copied (callback wrappers copy what they hold); the
// first send wins. When the last copy is gone without a send, the receiver
// wakes with nothing, so a task never waits for work that was dropped
// (an event loop that ended before it ran the work, say).

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::runtime {

namespace detail {

template <typename T>
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;  // guarded by mutex
    bool closed = false;     // guarded by mutex
    Notify ready;

    void finish(std::optional<T> sent) {
        {
            std::lock_guard lock(mutex);
            if (closed || value) return;
            if (sent) value = std::move(sent);
            closed = true;
        }
        ready.notify_one();
    }
};

// Closes the channel when the last sender copy goes away.
template <typename T>
struct OneShotLink {
    explicit OneShotLink(std::shared_ptr<OneShotState<T>> s) : state(std::move(s)) {}
    OneShotLink(const OneShotLink&) = delete;
    OneShotLink& operator=(const OneShotLink&) = delete;
    ~OneShotLink() { state->finish(std::nullopt); }
    std::shared_ptr<OneShotState<T>> state;
};

}  // namespace detail

template <typename T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : link_(std::make_shared<detail::OneShotLink<T>>(std::move(state))) {}
    // Later sends (from any copy) are ignored.
    void send(T value) const { link_->state->finish(std::move(value)); }
    // Whether a receiver still holds the channel; false once every receiver
    // is gone, so a value sent now would reach nobody.
    bool has_receiver() const { return link_->state.use_count() > 1; }

private:
    std::shared_ptr<detail::OneShotLink<T>> link_;
};

template <typename T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    // The sent value, or nothing when every sender was dropped unsent.
    Task<std::optional<T>> receive() {
        co_await state_->ready.notified();
        std::lock_guard lock(state_->mutex);
        co_return std::move(state_->value);
    }

private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace tavik::runtime
