#pragma once
// The session workspace: the user's project windows remembered across
// launches, as "session-workspace.json" in the application data folder. Each
// window carries its editing state (a session snapshot) and where it stood on
// screen; the file also says which window was in front, whether the home
// window was shown and what the next launch is to do with all of it.
//
// Public interface:
//   SessionWindow, SessionWorkspace, NextLaunch  the records (JSON form:
//                                  session_workspace_json.hpp)
//   path(app)                      the file's path
//   read_at(path), load_at(path)   the file as written; as a launch offers it
//   has_workspace_checkpoint(app)  whether the file exists
//   holds_user_session(app)        whether this launch owns the user's session
//   user_workspace(ws, owns)       without the windows command-line sessions hold
//   save_at(path, ws)              the one writer of the file (hold WRITE_LOCK)
//   record_normal_quit(app)        the next launch opens the home window
//   release_session_workspace_checkpoint()  lets the page's saves through again
// The commands that save, load and resume: session_workspace_resume.hpp.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/session_snapshot.hpp"
#include "state/session_workspace_layout.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::runtime {
class AsyncMutex;
}

namespace tavik::state::session_workspace {

inline constexpr std::string_view WORKSPACE_FILE_NAME = "session-workspace.json";
// The home window (the project hub); as a foreground label: the home window
// was in front.
inline constexpr std::string_view HOME_LABEL = "project-manager";
inline constexpr std::string_view MAIN_LABEL = "main";

inline constexpr std::string_view kCheckpointCommitted =
    "A restart checkpoint has already been committed";

enum class NextLaunch {
    restore,      // offer the saved windows for reopening
    project_hub,  // reopen nothing, show the home window (a normal quit)
};

struct SessionWindow {
    std::string label;
    session_snapshot::SessionSnapshot snapshot;
    // None when the window had none or its saved one did not read as a
    // valid layout.
    std::optional<WindowLayout> layout;
    friend bool operator==(const SessionWindow&, const SessionWindow&) = default;
};

struct SessionWorkspace {
    std::vector<SessionWindow> windows;
    std::string foreground_label;
    bool home_visible = false;
    NextLaunch next_launch = NextLaunch::restore;
    friend bool operator==(const SessionWorkspace&, const SessionWorkspace&) = default;
};

// No windows, the home window in front and shown.
SessionWorkspace empty_workspace();

// Whether a command-line session holds the window with this label.
using OwnsWindow = std::function<bool(std::string_view label)>;

// ---- Process-wide state, never persisted ---------------------------------

// Held by every writer of the file from its first read or check to the end
// of its write, and by the resume.
runtime::AsyncMutex& write_lock();

// False at start; true once a terminal checkpoint or a normal quit has been
// written. While true the page's saves are refused.
extern std::atomic<bool> CHECKPOINT_FROZEN;

void freeze_checkpoint();

// Whether a save of the page may go ahead: kCheckpointCommitted while the
// freeze holds.
std::expected<void, std::string> save_allowed();

// Clears the freeze (one atomic store), whether it was set or not.
void release_session_workspace_checkpoint();

// ---- The file -------------------------------------------------------------

// "session-workspace.json" in the data folder, or the data folder's error.
std::expected<std::filesystem::path, std::string> path(platform::AppHandle* app);

// The file as written: none when it is missing, unreadable or malformed.
std::optional<SessionWorkspace> read_at(const std::filesystem::path& file);

// read_at, then as a launch offers it: after a normal quit no windows, the
// home window in front and shown; otherwise only the windows whose snapshot
// has schema version 1 and whose project path still exists.
std::optional<SessionWorkspace> load_at(const std::filesystem::path& file);

// Whether the file exists as a regular file; false when the data folder
// cannot be resolved.
bool has_workspace_checkpoint(platform::AppHandle* app = nullptr);

// Whether this launch holds the user's saved session: a launch without a
// launch mode does, a background launch does not until the user opens it.
bool holds_user_session(platform::AppHandle* app);

// What of a workspace belongs to the user: the windows that command-line
// sessions hold are dropped, the foreground and home visibility repaired to
// what is left.
SessionWorkspace user_workspace(SessionWorkspace workspace, const OwnsWindow& owns_window);

// Writes the workspace whole, project paths in their normal form, pretty,
// atomically. Fails with "serde: …" or the atomic writer's "io …" text.
// Callers hold write_lock().
runtime::Task<std::expected<void, std::string>> save_at(std::filesystem::path file,
                                                        SessionWorkspace workspace);

// Records a normal quit: the file keeps its windows and says the next launch
// opens the home window; the freeze is set so that no save still in flight
// replaces it. A launch that does not hold the user's session writes nothing.
runtime::Task<std::expected<void, std::string>> record_normal_quit(platform::AppHandle* app);

// Binds release_session_workspace_checkpoint and the commands of
// session_workspace_resume.hpp.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::state::session_workspace
