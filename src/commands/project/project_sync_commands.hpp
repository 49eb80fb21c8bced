#pragma once
// The Project Sync commands of the page: adapters that read the calling
// window and answer its sync status record.

#include <memory>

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

namespace tavik::commands::project::project_sync {

// The calling window's status; the "no project" status when none is open.
runtime::Task<Result<nlohmann::json>> get_project_sync_state(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session);

Result<void> register_project_sync_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::project_sync
