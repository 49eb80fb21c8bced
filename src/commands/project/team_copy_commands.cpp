#include "commands/project/team_copy_commands.hpp"

#include "ipc/bind.hpp"
#include "persistence/team_copy/team_copy.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"

namespace tavik::commands::project::team_copy_commands {

runtime::Task<Result<nlohmann::json>> get_personal_project_copy_status(platform::AppHandle* app,
                                                                       std::shared_ptr<server::TavikServerClient> client,
                                                                       std::string source_project_id) {
    co_return co_await team_copy::personal_project_copy_status(*app, *client, std::move(source_project_id));
}

runtime::Task<Result<nlohmann::json>> copy_personal_project_to_team(
    platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client, std::string source_project_id,
    std::string project_id, std::string team_id, std::string name, std::optional<std::string> expected_account_id,
    std::optional<std::string> expected_server_origin) {
    team_copy::TeamCopyRequest request{std::move(source_project_id), std::move(project_id),
                                       std::move(team_id),           std::move(name),
                                       std::move(expected_account_id), std::move(expected_server_origin)};
    co_return co_await team_copy::copy_personal_project(*app, *client, std::move(request));
}

Result<void> register_team_copy_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "get_personal_project_copy_status", &get_personal_project_copy_status,
                                       ipc::arg::app("app"), ipc::arg::state<server::TavikServerClient>("client"),
                                       ipc::arg::json<std::string>("sourceProjectId"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "copy_personal_project_to_team", &copy_personal_project_to_team,
                             ipc::arg::app("app"), ipc::arg::state<server::TavikServerClient>("client"),
                             ipc::arg::json<std::string>("sourceProjectId"), ipc::arg::json<std::string>("projectId"),
                             ipc::arg::json<std::string>("teamId"), ipc::arg::json<std::string>("name"),
                             ipc::arg::optional<std::string>("expectedAccountId"),
                             ipc::arg::optional<std::string>("expectedServerOrigin"));
}

}  // namespace tavik::commands::project::team_copy_commands
