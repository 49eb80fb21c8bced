#pragma once
// The IPC commands that start and stop watching the calling window's
// project folder (and the folders of its media), so that changes made
// outside the application reach the page. A window has at most one watcher;
// storing a new one stops the old.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

// Every media item's file path, in project order, duplicates and missing
// files included: the watcher decides which folders to watch.
std::vector<std::filesystem::path> watch_targets(const types::ProjectState& project);

// Watches `project_root` for the window whose state is `state`, replacing
// its previous watcher, only when the folder is, after resolving links, the
// window's open folder project; the errors of start_project_watcher. Opening
// and creating a project start it; closing the project stops it.
runtime::Task<Result<void>> watch_window_project(platform::AppHandle* app, state::app::AppState& state,
                                                 std::filesystem::path project_root);

// Starts a watcher on `project_root` only when it is, after resolving links,
// the calling window's open folder project (EditRejected "watcher root does
// not belong to the active project" otherwise; Io "resolve watcher root: {}"
// when it cannot be resolved).
runtime::Task<Result<void>> start_project_watcher(platform::AppHandle* app,
                                                  std::shared_ptr<state::ProjectSession> session,
                                                  std::string project_root);

// Stops the window's watcher; nothing running is no error.
runtime::Task<Result<void>> stop_project_watcher(std::shared_ptr<state::ProjectSession> session);

Result<void> register_watch_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
