#pragma once
// Commands of the project windows: the process start time, which the page
// uses to tell one run of the application from the next, and the editor
// window in front.

#include <cstdint>
#include <string>

#include "error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::project_windows {

// Milliseconds since 1970-01-01 00:00:00 UTC, read from the system clock the
// first time anything asks (0 if the clock is set before 1970) and never
// changed afterwards. Start-up asks first, so it is the moment of set-up.
std::uint64_t process_started_at_ms();

// The label of the editor window in front, copied from the registry of
// window sessions; empty while no registry is managed.
std::string get_foreground_editor_window(platform::AppHandle* app);

// Registers this module's commands (get_app_process_started_at,
// get_foreground_editor_window), by default with the process-wide dispatcher.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher = ipc::dispatcher());

}  // namespace tavik::commands::project_windows
