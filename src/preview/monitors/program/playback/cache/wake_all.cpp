#include "preview/monitors/program/playback/cache/wake_all.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

namespace {
// A coroutine of its own (not a capturing lambda), so its arguments live in
// its frame.
template <typename State>
runtime::Task<void> notify_after(std::weak_ptr<State> weak, std::chrono::steady_clock::duration wait) {
    co_await runtime::sleep_for(wait);
    if (auto alive = weak.lock()) alive->notify_all();
}
}  // namespace

WakeAll::WakeAll() : state_(std::make_shared<State>()) {}

std::uint64_t WakeAll::seen() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
}

void WakeAll::State::notify_all() {
    std::lock_guard lock(mutex);
    ++count;
    while (!waiters.empty()) waiters.wake_front();
}

void WakeAll::notify_all() { state_->notify_all(); }

runtime::Task<void> WakeAll::wait(std::uint64_t seen) {
    std::shared_ptr<State> state = state_;
    co_await runtime::detail::take_or_wait(state->mutex, state->waiters, [&] { return state->count != seen; });
}

runtime::Task<void> WakeAll::wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<State> state = state_;
    const auto now = std::chrono::steady_clock::now();
    if (deadline <= now) co_return;
    // The deadline wakes every waiter; they all re-check what they wait for.
    runtime::spawn(notify_after<State>(state, deadline - now));
    co_await runtime::detail::take_or_wait(state->mutex, state->waiters, [&] { return state->count != seen; });
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
