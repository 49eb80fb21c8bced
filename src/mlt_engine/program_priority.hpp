#pragma once
// Program playback's priority over background MLT work: whether the program
// monitor is in real-time use or about to play, whether the playback render
// loop runs, the foreground holds that make the MLT runtime report a
// foreground render as pending, and the wake-up of background work waiting
// for the monitor to let go. The owners of each flag raise and lower it;
// background work only reads them or waits in `program_realtime_released`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/gates.hpp"

namespace tavik::commands::program_priority {

// Set while the program monitor does real-time work.
extern std::atomic<bool> PROGRAM_REALTIME_ACTIVE;
// Set while program playback is intended or running.
extern std::atomic<bool> PROGRAM_PLAYBACK_INTENT_ACTIVE;
// Set while the playback render loop runs; the priority does not read it.
extern std::atomic<bool> PROGRAM_PLAYBACK_LOOP_ACTIVE;
// Grow by one each time the real-time or the intent flag is switched on or
// off through its setter below, so background work can tell afterwards
// whether playback came and went while it ran.
extern std::atomic<std::uint64_t> PROGRAM_REALTIME_HOLD;
extern std::atomic<std::uint64_t> PROGRAM_PLAYBACK_INTENT_HOLD;

// How long a released hold keeps background renders away.
inline constexpr std::chrono::seconds kHoldReleaseDelay{2};

// Runs the work after `kHoldReleaseDelay`; tests give their own clock.
using DelayedRun = std::function<void(std::function<void()>)>;

// The run time's timer: a task that sleeps, then runs the work.
DelayedRun runtime_delay();

// One foreground hold of the MLT runtime's count. Binding it active holds
// it (once, however often bound); binding it inactive lets go after the
// release delay, unless it is bound again in between.
class ForegroundHold {
public:
    explicit ForegroundHold(mlt::RenderGates& gates, DelayedRun delay = runtime_delay())
        : gates_(gates), delay_(std::move(delay)) {}
    ForegroundHold(const ForegroundHold&) = delete;
    ForegroundHold& operator=(const ForegroundHold&) = delete;

    void bind(bool active);
    bool held() const;

private:
    void release_if_unbound(std::uint64_t generation);

    mlt::RenderGates& gates_;
    DelayedRun delay_;
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex mutex_;
    std::optional<mlt::ForegroundRenderHold> hold_;  // guarded by mutex_
};

// Wakes every waiter at once. A waiter takes the current round before it
// checks its condition and waits on that round, so a wake between its check
// and its wait is not missed; only tasks that do wait are kept.
class ReleaseNotifier {
public:
    class Round {
    public:
        // Completes once this round has been woken (at once if it was).
        runtime::Task<void> wait();

    private:
        friend class ReleaseNotifier;
        void wake();

        std::mutex mutex_;
        bool woken_ = false;                                 // guarded by mutex_
        std::vector<runtime::OneShotSender<bool>> waiters_;  // guarded by mutex_
    };

    std::shared_ptr<Round> current();
    void notify_waiters();

private:
    std::mutex mutex_;
    std::shared_ptr<Round> current_ = std::make_shared<Round>();  // guarded by mutex_
};

ForegroundHold& program_realtime_hold();
ForegroundHold& program_playback_intent_hold();
ReleaseNotifier& program_priority_released();

void bind_foreground_hold(ForegroundHold& hold, bool active);

// Sets the real-time flag and binds its hold; lowering it wakes the waiters.
void set_program_realtime_active(bool active);
// The same for the playback intent flag and its hold.
void set_program_playback_intent_active(bool active);

// Either the real-time or the intent flag (acquire loads); the loop flag
// does not count.
bool program_realtime_active();

// Completes once neither flag is set.
runtime::Task<void> program_realtime_released();

}  // namespace tavik::commands::program_priority
