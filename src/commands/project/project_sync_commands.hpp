#pragma once
// The Project Sync commands of the page: adapters that read the calling
// window and answer its sync status record. Registering them also installs
// the flush that background flush requests run.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::project::project_sync {

// The calling window's status; the "no project" status when none is open.
runtime::Task<Result<nlohmann::json>> get_project_sync_state(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session);

// One flush of the calling window's project; its status.
runtime::Task<Result<nlohmann::json>> flush_project_sync(platform::AppHandle* app,
                                                         std::shared_ptr<state::ProjectSession> session,
                                                         std::shared_ptr<server::TavikServerClient> client);

// Brings the window's sync up to date: a team project's binding made or
// checked again (a failure code it can show becomes the status), then one
// flush.
runtime::Task<Result<nlohmann::json>> activate_project_sync(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            std::shared_ptr<server::TavikServerClient> client);

// Switches sync of the window's project on or off; its status.
runtime::Task<Result<nlohmann::json>> set_project_sync_enabled(platform::AppHandle* app,
                                                               std::shared_ptr<state::ProjectSession> session,
                                                               std::shared_ptr<server::TavikServerClient> client,
                                                               bool enabled, std::string expected_project_id);

// The user's decision on the window project's sync conflict: "keep-local" or
// "use-remote"; the status it leaves.
runtime::Task<Result<nlohmann::json>> resolve_project_sync_conflict(platform::AppHandle* app,
                                                                    std::shared_ptr<state::ProjectSession> session,
                                                                    std::shared_ptr<server::TavikServerClient> client,
                                                                    std::string strategy,
                                                                    std::string expected_project_id);

Result<void> register_project_sync_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::project_sync
