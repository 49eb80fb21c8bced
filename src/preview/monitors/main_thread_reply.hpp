#pragma once
// The answer of one main-thread job to the monitor command that posted it:
// a one-shot channel whose receiving task may stop waiting after a time
// limit. Window work runs on the main thread, the commands on the run time;
// a command that must tell the page whether the work succeeded posts the
// sender with the job and suspends on the receiver, never holding a thread.
//
//   auto [sender, reply] = main_thread_reply<Result>();
//   app.run_on_main([sender = std::move(sender)] { sender.send(work()); });
//   auto got = co_await reply.receive_for(std::chrono::seconds(2));
//   if (!got) describe(got.error());   // "timed out waiting on channel"
//
// The sender may be copied (the shell's job wrapper copies what it holds);
// the first send wins. When the last copy goes unsent (the event loop ended
// and dropped the job) the receiver wakes at once with `Closed` — so the
// sender is moved into the job, never kept beside the receiver.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::commands::metal_preview {

enum class ReplyMissing { TimedOut, Closed };

// The receive error's text, as the commands quote it after their prefix.
constexpr std::string_view describe(ReplyMissing missing) {
    return missing == ReplyMissing::TimedOut ? "timed out waiting on channel"
                                             : "channel is empty and sending half is closed";
}

namespace reply_detail {

template <typename T>
struct State {
    std::mutex mutex;
    std::optional<T> value;                  // guarded by mutex
    std::optional<ReplyMissing> missing;     // guarded by mutex
    runtime::Notify ready;

    // The first outcome wins; later ones are ignored.
    void finish(std::optional<T> sent, ReplyMissing otherwise) {
        {
            std::lock_guard lock(mutex);
            if (value || missing) return;
            if (sent) {
                value = std::move(sent);
            } else {
                missing = otherwise;
            }
        }
        ready.notify_one();
    }
};

// Closes the channel when the last sender copy goes away.
template <typename T>
struct Link {
    explicit Link(std::shared_ptr<State<T>> s) : state(std::move(s)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { state->finish(std::nullopt, ReplyMissing::Closed); }
    std::shared_ptr<State<T>> state;
};

// Holds the channel weakly: a reply that came in time (and whose receiver
// has gone) is not kept alive for the rest of the limit.
template <typename T>
runtime::Task<void> expire_after(std::weak_ptr<State<T>> weak, std::chrono::steady_clock::duration limit) {
    co_await runtime::sleep_for(limit);
    if (auto state = weak.lock()) state->finish(std::nullopt, ReplyMissing::TimedOut);
}

}  // namespace reply_detail

template <typename T>
class MainThreadSender {
public:
    explicit MainThreadSender(std::shared_ptr<reply_detail::State<T>> state)
        : link_(std::make_shared<reply_detail::Link<T>>(std::move(state))) {}
    void send(T value) const { link_->state->finish(std::move(value), ReplyMissing::Closed); }

private:
    std::shared_ptr<reply_detail::Link<T>> link_;
};

template <typename T>
class MainThreadReply {
public:
    explicit MainThreadReply(std::shared_ptr<reply_detail::State<T>> state) : state_(std::move(state)) {}

    // Waits for as long as it takes: the job's value, or `Closed`.
    runtime::Task<std::expected<T, ReplyMissing>> receive() {
        co_await state_->ready.notified();
        co_return take();
    }

    // As receive(), giving up with `TimedOut` after `limit`.
    runtime::Task<std::expected<T, ReplyMissing>> receive_for(std::chrono::steady_clock::duration limit) {
        auto timer = reply_detail::expire_after<T>(state_, limit);
        runtime::spawn(std::move(timer));
        co_await state_->ready.notified();
        co_return take();
    }

private:
    std::expected<T, ReplyMissing> take() {
        std::lock_guard lock(state_->mutex);
        if (state_->value) return std::move(*state_->value);
        return std::unexpected(state_->missing.value_or(ReplyMissing::Closed));
    }

    std::shared_ptr<reply_detail::State<T>> state_;
};

template <typename T>
std::pair<MainThreadSender<T>, MainThreadReply<T>> main_thread_reply() {
    auto state = std::make_shared<reply_detail::State<T>>();
    return {MainThreadSender<T>(state), MainThreadReply<T>(state)};
}

}  // namespace tavik::commands::metal_preview
