#pragma once
// What a team project takes from the team on the server while its team
// authority flight is current: the project settings (the server wins, there
// is no conflict case) and the list of the team's AI Studio workspaces. Both
// read the server without any lock, check the flight again after every
// wait, and write the catalogue only inside the current flight, so an
// answer from a superseded conversation never overwrites newer data.

#include <cstdint>
#include <optional>
#include <string>

#include "persistence/sync/project_sync_queue.hpp"
#include "persistence/sync/project_sync_team_failure.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server
namespace tavik::state::app {
class AppState;
}
namespace tavik::types::project_model {
struct DocumentSnapshot;
}

namespace tavik::commands::project {

// The same document id, revision and content hash, else ProjectRepository
// "Project Sync conflict: Team Project settings cache changed during server
// refresh".
Result<void> require_unchanged_team_settings_snapshot(const types::project_model::DocumentSnapshot& before,
                                                      const types::project_model::DocumentSnapshot& after);

// The team's settings document into the local one and the open project.
// True when they took the server's settings (the project header and meta
// are then marked for the next save); false when they already
// matched (the head moves to the server's revision) or a local settings
// edit still waits in the outbox (nothing is asked). Stale for a superseded
// flight at any check; offline for no answer or 429.
runtime::Task<std::expected<bool, TeamSyncFailure>> reconcile_team_remote_project_settings(
    const project_sync_queue::Repository& repository, state::app::AppState& state,
    const types::project_model::ProjectId& project_id, const server::TavikServerClient& client,
    const server::AccountBearer& bearer, std::uint64_t epoch);

// Fetches the team's workspace collection, checks every entry against the
// project and its owner team, and caches it whole inside the flight. None
// on success, else a short code ("offline", "account-mismatch", "conflict",
// "account-or-project-mismatch", "authority-flight-superseded") or a
// message; a failure writes nothing.
runtime::Task<std::optional<std::string>> refresh_team_workspace_collection(
    const project_sync_queue::Repository& repository, const server::TavikServerClient& client,
    const server::AccountBearer& bearer, state::app::AppState& state, std::string team_id,
    types::project_model::ProjectId project_id, std::uint64_t epoch);

}  // namespace tavik::commands::project
