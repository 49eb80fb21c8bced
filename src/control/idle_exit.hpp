#pragma once
// A background launch (the command-line client starting an application to
// talk to) quits by itself once it has been idle for a while: no control
// request, no command-line session, no unsaved project, no render. Every
// arm starts the wait anew; a waking check that is not the latest arm's
// does nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
class Shell;
}  // namespace tavik::platform

namespace tavik::control::idle {

inline constexpr std::chrono::seconds IDLE_WAIT{120};

// What the check sees when it wakes.
struct Observation {
    bool render_busy = false;
    bool unsaved = false;
    bool background = false;
    bool sessions = false;
};

enum class Decision { Quit, CheckAgain, Stay, StayUnsaved };

// Quit only a background launch with no session and nothing unsaved; a
// render delays the quit to the next check.
Decision decide(const Observation& seen);

// Application state: the arm generation and how the check observes and quits.
struct IdleExit {
    std::atomic<std::uint64_t> generation{0};
    std::chrono::steady_clock::duration wait = IDLE_WAIT;
    std::function<runtime::Task<Observation>()> observe;
    std::function<void()> quit;
};

// Registers IdleExit for the application: its windows, render queue,
// session registry and exit. `wait` is for tests.
void install(platform::Shell& shell, std::chrono::steady_clock::duration wait = IDLE_WAIT);

// Starts a new wait when the application is a background launch with
// IdleExit registered; returns at once.
void arm(platform::AppHandle& app);

// What `arm` does, on a given state, for a launch known to be background.
void arm_state(platform::AppHandle& app, const std::shared_ptr<IdleExit>& state);

}  // namespace tavik::control::idle
