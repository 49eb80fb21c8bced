#pragma once
// The monotonic clock the auto-save loop and save-on-edit wait on, and its
// Asio timer. It reads the steady clock unless a test has set a manual time;
// then time stands still until the test moves it, and a pending timer looks
// at the clock again every millisecond, so moving it past a deadline fires
// the timer at once.
//
//   AutoSaveTimer timer(executor, AutoSaveClock::now() + 1500ms);
//   set_manual_auto_save_time(AutoSaveClock::time_point{});   // tests only
//   advance_manual_auto_save_time(80ms);

#include <chrono>

#include <asio/basic_waitable_timer.hpp>

namespace tavik::commands::auto_save {

struct AutoSaveClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<AutoSaveClock, duration>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

struct AutoSaveWaitTraits {
    static AutoSaveClock::duration to_wait_duration(const AutoSaveClock::duration& d);
    static AutoSaveClock::duration to_wait_duration(const AutoSaveClock::time_point& t);
};

using AutoSaveTimer = asio::basic_waitable_timer<AutoSaveClock, AutoSaveWaitTraits>;

// Switches the clock to manual time at `at`; the steady clock again after
// `use_steady_auto_save_time`. Process-wide, for tests.
void set_manual_auto_save_time(AutoSaveClock::time_point at);
void advance_manual_auto_save_time(AutoSaveClock::duration by);
void use_steady_auto_save_time();

}  // namespace tavik::commands::auto_save
