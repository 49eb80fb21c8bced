#pragma once
// The flush's turn for the live timeline: the timeline document's own pass
// and the start of the media transfer. The live timeline sync brings both;
// until it does, the turn sends nothing and records no outcome, so the
// flush's order and its callers stay as they will be.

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

// Records the timeline edits still unsent on disk, so the status counts
// them; nothing for a project without its account and server. The live
// timeline sync keeps no such edits yet, so there is nothing to record.
runtime::Task<void> note_unsent_timeline(state::app::AppState& state,
                                         const state::local_project_repository::ProjectSyncState& sync_state);

}  // namespace tavik::commands::project::project_sync_timeline_pass
