#include "persistence/auto_save/timer_clock.hpp"

#include <algorithm>
#include <atomic>

namespace tavik::commands::auto_save {

namespace {

using namespace std::chrono_literals;

// How often a pending timer looks at a manual clock again.
constexpr AutoSaveClock::duration kManualPoll = 1ms;

std::atomic<bool> g_manual{false};
std::atomic<AutoSaveClock::rep> g_manual_ticks{0};

}  // namespace

AutoSaveClock::time_point AutoSaveClock::now() noexcept {
    if (g_manual.load(std::memory_order_acquire)) {
        return time_point(duration(g_manual_ticks.load(std::memory_order_acquire)));
    }
    return time_point(std::chrono::steady_clock::now().time_since_epoch());
}

AutoSaveClock::duration AutoSaveWaitTraits::to_wait_duration(const AutoSaveClock::duration& d) {
    if (!g_manual.load(std::memory_order_acquire) || d <= AutoSaveClock::duration::zero()) return d;
    return std::min(d, kManualPoll);
}

AutoSaveClock::duration AutoSaveWaitTraits::to_wait_duration(const AutoSaveClock::time_point& t) {
    return to_wait_duration(t - AutoSaveClock::now());
}

void set_manual_auto_save_time(AutoSaveClock::time_point at) {
    g_manual_ticks.store(at.time_since_epoch().count(), std::memory_order_release);
    g_manual.store(true, std::memory_order_release);
}

void advance_manual_auto_save_time(AutoSaveClock::duration by) {
    g_manual_ticks.fetch_add(by.count(), std::memory_order_acq_rel);
}

void use_steady_auto_save_time() { g_manual.store(false, std::memory_order_release); }

}  // namespace tavik::commands::auto_save
