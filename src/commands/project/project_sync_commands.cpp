#include "commands/project/project_sync_commands.hpp"

#include <nlohmann/json.hpp>

#include "ipc/bind.hpp"
#include "server/project_sync_status.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::project::project_sync {

runtime::Task<Result<nlohmann::json>> get_project_sync_state(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session) {
    auto status = co_await sync_status_for_active(*app, session->state(), std::nullopt);
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return to_json(*status);
}

Result<void> register_project_sync_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "get_project_sync_state", &get_project_sync_state, ipc::arg::app("app"),
                             ipc::arg::session("state"));
}

}  // namespace tavik::commands::project::project_sync
