#pragma once
// "session.start": the command-line session is given a project window (the
// one it already owns for the project, or a new one), waits there as a
// session of the registry, asks the window's page for an agent turn and
// waits for that turn's route. Starts run one at a time.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/deadline.hpp"
#include "control/external_sessions.hpp"
#include "project_windows/project_window_launch.hpp"
#include "runtime/runtime.hpp"
#include "tavik-control/control_error.hpp"
#include "tavik-control/wire.hpp"

namespace tavik::platform {
class Shell;
}

namespace tavik::control::session_start {

inline constexpr std::string_view EXTERNAL_AGENT_TURN = "tavik://external-agent-turn";
inline constexpr std::chrono::milliseconds ROUTE_LIMIT{60'000};

// The windows as a start sees them; `from_shell` gives the application's.
struct Windows {
    // The label of the window holding the project, by id or by folder.
    std::function<runtime::Task<std::optional<std::string>>(std::optional<std::string> project_id,
                                                             std::optional<std::string> path)>
        holding;
    // Opens a new window for a command-line session (owned from the start).
    std::function<runtime::Task<std::expected<std::string, std::string>>(commands::project_windows::ProjectWindowLaunch)>
        launch;
    // The project id of the window's session: none when the window has no
    // session, an empty inner value when its session has no project.
    std::function<runtime::Task<std::optional<std::optional<std::string>>>(std::string label)> project_id;
    // Brings a newly opened window forward when nobody watches another.
    std::function<void(const std::string& label)> take_preview_when_nobody_watches;

    static Windows from_shell(platform::Shell& shell);
};

struct Waits {
    Deadline deadline = steady_deadline();
    std::chrono::milliseconds route_limit = ROUTE_LIMIT;
    // The control server's stop: a start still waiting then is answered at
    // once (none: only the limit ends the wait).
    std::shared_ptr<WaitStop> stop = nullptr;
};

runtime::Task<std::expected<SessionStarted, ControlError>> start(platform::Shell& shell,
                                                                  std::shared_ptr<ExternalSessions> registry,
                                                                  SessionStart request, Windows windows,
                                                                  Waits waits = {});

// The body of the control method on the application's registry and windows.
runtime::Task<std::expected<SessionStarted, ControlError>> start(platform::Shell& shell, SessionStart request,
                                                                  std::shared_ptr<WaitStop> stop = nullptr);

// Makes `label` the foreground editor when no other window is visible.
void take_preview_when_nobody_watches(platform::Shell& shell, const std::string& label);

}  // namespace tavik::control::session_start
