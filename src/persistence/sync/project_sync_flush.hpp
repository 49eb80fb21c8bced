#pragma once
// The flush: the one run that brings the window's synced project up to date
// with the product server in both directions, and ends by sending the
// project's status to the page. In its order: the guards (the open project,
// the catalogue, the window's project sync mutex, the settings stored as the
// authority), the sync state, the configured server against the project's,
// the account bearer of the run, the waiting deletions, the project settings
// and AI Studio workspace passes, the outbox, the settings installed into
// the open project, then the live timeline's turn.
//
// What the user can fix (another server, signed out, another account,
// offline) is no error: it is the status's "lastError". A team project
// without its binding is bound first (project_sync_team_lifecycle) and then
// flushed in the same call. A team project runs inside a team authority
// flight: the outbox, the waiting team workspace and production edits, the
// team's settings and workspace list; a flush whose flight another run
// superseded answers the current status and sends nothing of its own.
//
//   auto status = co_await flush_project_sync_inner(app, window_state, client);

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "server/project_sync_status.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::project::project_sync {

runtime::Task<Result<ProjectSyncStatusPayload>> flush_project_sync_inner(platform::AppHandle& app,
                                                                         state::app::AppState& state,
                                                                         const server::TavikServerClient& client);

// One flush with the managed server client, its failure logged at debug
// level ("Project Sync replay deferred"); the status was sent by the flush.
runtime::Task<void> run_one_project_sync_flush(platform::AppHandle& app, state::app::AppState& state);

}  // namespace tavik::commands::project::project_sync
