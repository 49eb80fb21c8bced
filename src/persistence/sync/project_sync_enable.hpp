#pragma once
// Switching Project Sync of the window's project on or off
// (`set_project_sync_enabled`). Off, the catalogue records the project as
// local-only (refused for a team project and while changes wait to sync).
// On, the project is enrolled on the server, its settings document seeded
// there or brought back in step with it, the project recorded as synced for
// the signed-in account and server, and then everything that waited while
// sync was off goes out: detached deletions, the AI Studio workspaces, the
// outbox. The server exchanges run without the lifecycle lock, and the
// account is checked again after each, so a sign-out or switch during
// enabling is never recorded under the old account.

#include <string>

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

runtime::Task<Result<ProjectSyncStatusPayload>> set_project_sync_enabled_inner(platform::AppHandle& app,
                                                                               state::app::AppState& state,
                                                                               const server::TavikServerClient& client,
                                                                               bool enabled,
                                                                               std::string expected_project_id);

}  // namespace tavik::commands::project::project_sync
