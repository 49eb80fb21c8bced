#pragma once
// Finishing a team project whose creation on this computer stopped before
// the server received its first state: while the folder's link still says
// "pending", the project's portable settings and its AI Studio canvas are
// sent to the team (the finalisation that team creation uses, retried and
// settled the same way), and the link is marked "ready". A link that is not
// pending is left alone. A failure leaves it pending for the next run.

#include <cstdint>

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

namespace tavik::commands::project {

// Runs with the caller's ordering lock and project sync mutex held; takes
// the lifecycle lock only to copy the open project and for the final write
// of the link, never across the server exchange.
runtime::Task<std::expected<void, TeamSyncFailure>> resume_pending_owned_team_bootstrap(
    const project_sync_queue::Repository& repository, state::app::AppState& state,
    const server::TavikServerClient& client, const server::AccountBearer& bearer,
    types::project_model::ProjectId project_id, std::uint64_t epoch);

}  // namespace tavik::commands::project
