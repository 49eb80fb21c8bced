#pragma once
// The user's decision on a Project Sync conflict (`resolve_project_sync_
// conflict`): "keep-local" or "use-remote", for whatever of the window's
// project is in conflict — the Timeline (when the live sync holds it in
// conflict and nothing else waits for a decision), the project settings and
// the AI Studio workspaces.
//
// The server is read first, without the lifecycle lock; then, under it and
// the open project's write lock, the decision is checked again against what
// the user saw (no unsaved edit, the settings and every workspace in
// conflict unchanged), so a decision never overwrites work it did not show.
// Keeping the local side queues the local copies against the server's
// revisions and sends them once the locks are released; using the server's
// side adopts its copies and saves the project. The project's binding is
// written back into its folder either way.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"
#include "server/project_sync_status.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::project::project_sync_conflict {

inline constexpr std::string_view kKeepLocal = "keep-local";
inline constexpr std::string_view kUseRemote = "use-remote";

runtime::Task<Result<project_sync::ProjectSyncStatusPayload>> resolve_project_sync_conflict_inner(
    platform::AppHandle& app, std::shared_ptr<state::ProjectSession> session, const server::TavikServerClient& client,
    std::string strategy, std::string expected_project_id);

// Writes the project's binding into its folder: the team ownership for a
// team project, else the server link in the entry file's sidecar.
runtime::Task<Result<void>> persist_resolved_workspace_binding(const project_sync_queue::Repository& repository,
                                                               std::string account_id, std::string server_origin,
                                                               project_sync_queue::ProjectId project_id);

}  // namespace tavik::commands::project::project_sync_conflict
