#pragma once
// The process-wide exit state and the guarantee that an allowed exit ends
// the process: the first allowed exit request arms a watchdog that, if the
// event loop has not finished the exit within five seconds, persists what
// it can and ends (or relaunches) the process itself.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tavik::platform {
class Shell;
}

namespace tavik::app_exit_deadline {

// The exit code that asks for a restart instead of an exit.
inline constexpr std::int32_t RESTART_EXIT_CODE = 2147483647;
inline constexpr std::chrono::seconds WATCHDOG_DELAY{5};

// Set once, by the first allowed exit request; never cleared.
extern std::atomic<bool> EXITING;
// The code of that request (0 when it carried none).
extern std::atomic<std::int32_t> EXIT_CODE;

// Sets EXITING; only when it was not set yet, stores the code and starts the
// watchdog, detached, on the blocking pool. True when this call armed it.
bool arm(platform::Shell& shell, std::optional<std::int32_t> code,
         std::chrono::steady_clock::duration delay = WATCHDOG_DELAY);

// Whether a page can be asked before quitting: a window "main" or
// "project-manager" exists.
bool can_ask(const platform::Shell& shell);

// The user opened the application: shows the primary window when no exit is
// under way and a page can be asked; otherwise ends the process and starts
// it again.
void show_or_relaunch(platform::Shell& shell);

// Persists, removes the shell's single-instance endpoint and ends the
// process with EXIT_CODE, or restarts it when that code asks for a restart
// or `relaunch` is true.
void end_process(platform::Shell& shell, bool relaunch);

// Starts the program again and ends this process.
void restart(platform::Shell& shell);

}  // namespace tavik::app_exit_deadline
