#include "mlt_engine/program_priority.hpp"

#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace tavik::commands::program_priority {

std::atomic<bool> PROGRAM_REALTIME_ACTIVE{false};
std::atomic<bool> PROGRAM_PLAYBACK_INTENT_ACTIVE{false};
std::atomic<bool> PROGRAM_PLAYBACK_LOOP_ACTIVE{false};
std::atomic<std::uint64_t> PROGRAM_REALTIME_HOLD{0};
std::atomic<std::uint64_t> PROGRAM_PLAYBACK_INTENT_HOLD{0};

namespace {

runtime::Task<void> run_after_delay(std::function<void()> work) {
    co_await runtime::sleep_for(kHoldReleaseDelay);
    work();
}

}  // namespace

DelayedRun runtime_delay() {
    return [](std::function<void()> work) {
        asio::co_spawn(runtime::async_pool(), run_after_delay(std::move(work)), asio::detached);
    };
}

void ForegroundHold::bind(bool active) {
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    std::unique_lock lock(mutex_);
    if (active) {
        if (!hold_) hold_.emplace(gates_);
        return;
    }
    if (!hold_) return;
    lock.unlock();
    delay_([this, generation] { release_if_unbound(generation); });
}

void ForegroundHold::release_if_unbound(std::uint64_t generation) {
    if (generation_.load() != generation) return;
    std::lock_guard lock(mutex_);
    hold_.reset();
}

bool ForegroundHold::held() const {
    std::lock_guard lock(mutex_);
    return hold_.has_value();
}

runtime::Task<void> ReleaseNotifier::Round::wait() {
    auto [sender, receiver] = runtime::oneshot<bool>();
    {
        std::lock_guard lock(mutex_);
        if (woken_) co_return;
        waiters_.push_back(std::move(sender));
    }
    co_await receiver.receive();
}

void ReleaseNotifier::Round::wake() {
    std::vector<runtime::OneShotSender<bool>> woken;
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
        woken.swap(waiters_);
    }
    for (const auto& waiter : woken) waiter.send(true);
}

std::shared_ptr<ReleaseNotifier::Round> ReleaseNotifier::current() {
    std::lock_guard lock(mutex_);
    return current_;
}

void ReleaseNotifier::notify_waiters() {
    std::shared_ptr<Round> round;
    {
        std::lock_guard lock(mutex_);
        round = std::exchange(current_, std::make_shared<Round>());
    }
    round->wake();
}

// The holds and the notifier live as long as the process and are never
// destroyed: a scrub or playback task on the run time can still release the
// priority while the program exits, after static destructors have run.
ForegroundHold& program_realtime_hold() {
    static ForegroundHold& hold = *new ForegroundHold(mlt::RenderGates::process());
    return hold;
}

ForegroundHold& program_playback_intent_hold() {
    static ForegroundHold& hold = *new ForegroundHold(mlt::RenderGates::process());
    return hold;
}

ReleaseNotifier& program_priority_released() {
    static ReleaseNotifier& notifier = *new ReleaseNotifier;
    return notifier;
}

void bind_foreground_hold(ForegroundHold& hold, bool active) { hold.bind(active); }

namespace {

void set_flag(std::atomic<bool>& flag, std::atomic<std::uint64_t>& switches, ForegroundHold& hold, bool active) {
    flag.store(active, std::memory_order_seq_cst);
    switches.fetch_add(1, std::memory_order_seq_cst);
    bind_foreground_hold(hold, active);
    if (!active) program_priority_released().notify_waiters();
}

}  // namespace

void set_program_realtime_active(bool active) { set_flag(PROGRAM_REALTIME_ACTIVE, PROGRAM_REALTIME_HOLD, program_realtime_hold(), active); }

void set_program_playback_intent_active(bool active) {
    set_flag(PROGRAM_PLAYBACK_INTENT_ACTIVE, PROGRAM_PLAYBACK_INTENT_HOLD, program_playback_intent_hold(), active);
}

bool program_realtime_active() {
    return PROGRAM_REALTIME_ACTIVE.load(std::memory_order_acquire) ||
           PROGRAM_PLAYBACK_INTENT_ACTIVE.load(std::memory_order_acquire);
}

runtime::Task<void> program_realtime_released() {
    for (;;) {
        const std::shared_ptr<ReleaseNotifier::Round> round = program_priority_released().current();
        if (!program_realtime_active()) co_return;
        co_await round->wait();
    }
}

}  // namespace tavik::commands::program_priority
