#pragma once
// The IPC commands of the project windows: launches into new editor
// windows, bringing the window that holds a project forward, closing a
// project window, the editor window in front and the process start time.
// The operations behind them are in project_windows/launches.hpp and
// project_windows/editor_windows.hpp.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "project_windows/project_window_launch.hpp"
#include "base/error.hpp"
#include "ipc/args.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"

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

inline constexpr std::string_view kNeedsProjectOrPath = "open_project_window needs a project id or a path";

runtime::Task<std::expected<std::string, std::string>> create_project_window(ipc::CallingWindow window,
                                                                             NewProjectLaunch project);
runtime::Task<std::expected<std::string, std::string>> open_project_window(
    ipc::CallingWindow window, std::optional<std::string> project_id, std::optional<std::string> path,
    std::optional<std::string> workspace, std::optional<bool> chat_expanded,
    std::optional<nlohmann::json> hub_destination);

// Registers this module's commands, by default with the process-wide
// dispatcher.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher = ipc::dispatcher());

}  // namespace tavik::commands::project_windows
