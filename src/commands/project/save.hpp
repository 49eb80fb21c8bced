#pragma once
// The one save routine behind every save of an open project, and the IPC
// command `save_project` that the page's Save and Save As call.
//
//   co_await save_project_locally(app, state, "/videos/Cut", canvas);   // takes the lifecycle lock
//   // with the window's lifecycle lock held by the caller:
//   co_await save_project_inner_with_canvas_under_lifecycle(app, catalog, requested, std::nullopt, state);
//
// Every request, refused or not, leaves one line in the save audit log:
//   2026-12-20T02:17:42.123456+00:00 pid=41 requested=/v/Cut session=None storage_mode=None workspace resolved=/v/Cut

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "persistence/save/save_target.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project {

// "workspace resolved={root}", "single-file resolved={path} ext={extension}
// mode={mode}" or "rejected error={display text}".
std::string save_dispatch_outcome(const Result<SaveTarget>& target);

// The audit line of one save request, without its final line feed: the UTC
// time (RFC 3339, microseconds, "+00:00"), "pid=", "requested=", "session="
// (None or Some("path")), "storage_mode=" (None or Some(Mode)) and the
// outcome.
std::string save_audit_line(std::chrono::system_clock::time_point now, long pid, const std::filesystem::path& requested,
                            const std::optional<std::string>& session,
                            std::optional<state::app::ProjectStorageMode> storage_mode, std::string_view outcome);

// Logs where the request went ("save_project: dispatched" when it is the
// open project, a warning otherwise, Save As and refusals included) and
// appends the audit line. Never fails.
runtime::Task<void> log_save_dispatch(platform::AppHandle* app, state::app::AppState& state,
                                      const std::filesystem::path& requested, const Result<SaveTarget>& target);

// Resolves `requested`, records the dispatch, then saves into a workspace
// (`canvas`, the AI Studio graph the caller holds, goes along to it) or a
// single file (no canvas), and stamps the window's last-saved time when the
// save succeeded. A save into a project folder, multi-file or inline, is
// then recorded in the folder's history (a new commit or the amend of a
// recent one) and "history-updated" sent. A refusal of the resolution is
// recorded, then answered. The caller holds the window's lifecycle lock.
runtime::Task<Result<void>> save_project_inner_with_canvas_under_lifecycle(
    platform::AppHandle* app, std::optional<state::LocalProjectCatalog> catalog, std::filesystem::path requested,
    std::optional<std::string> canvas, state::app::AppState& state);

// The body of `save_project`: finishes a pending canvas materialization,
// then takes the window's lifecycle lock and runs the save under it.
runtime::Task<Result<void>> save_project_locally(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                                 std::string path, std::optional<std::string> canvas_content);

// The IPC command: after a successful save the page is sent the project's
// sync state ("project-sync-state-changed") and a sync flush starts.
runtime::Task<Result<void>> save_project(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                         std::string path, std::optional<std::string> canvas_content);

// Binds `save_project`.
Result<void> register_save_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
