#pragma once
// The flush's turn for the live timeline: the live sync run of the
// project's timeline document, whose outcome goes into the status overlay,
// followed by the start of the media transfer.

#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server
namespace tavik::state::local_project_repository {
struct ProjectSyncState;
}

namespace tavik::commands::project::project_sync_timeline_pass {

runtime::Task<void> run(platform::AppHandle& app, state::app::AppState& state, const server::TavikServerClient& client,
                        const server::AccountBearer& bearer, const types::project_model::ProjectId& project_id);

// Counts the saved timeline as unsent in the status overlay when it is not
// the agreed head; nothing for a project without its account and server.
runtime::Task<void> note_unsent_timeline(state::app::AppState& state,
                                         const state::local_project_repository::ProjectSyncState& sync_state);

}  // namespace tavik::commands::project::project_sync_timeline_pass
