#pragma once
// The Timeline side of a conflict decision, taken when the live timeline
// sync holds the project in conflict. Keeping the local side commits the
// saved local Timeline on top of the server's current revision (nothing is
// sent when the server already holds the same content); using the server's
// side installs the server's Timeline into the open project. Either way the
// agreed head is recorded, the conflict cleared, the media transfer started
// and the status sent. A team project always keeps the server's Timeline.
//
// Unsent timeline edits are first recorded in the catalogue, so the saved
// local Timeline is what the user sees; an edit that is not yet saved or a
// live edit in progress leaves that step out and the last saved Timeline is
// used. No lock is held across a server request.

#include <memory>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "server/project_sync_status.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}

namespace tavik::commands::project::project_sync_conflict {

runtime::Task<Result<project_sync::ProjectSyncStatusPayload>> resolve_timeline_conflict(
    platform::AppHandle& app, std::shared_ptr<state::ProjectSession> session, const server::TavikServerClient& client,
    server::AccountBearer bearer, types::project_model::ProjectId project_id, bool team, bool keep_local);

// The checkpoint of unsent timeline edits before a decision: nothing to do
// for a project that is not open or not synced, with an unsaved edit or a
// live edit in progress; otherwise the edits are recorded and a background
// flush is started.
runtime::Task<Result<void>> checkpoint_before_decision(platform::AppHandle& app, state::app::AppState& state);

}  // namespace tavik::commands::project::project_sync_conflict
