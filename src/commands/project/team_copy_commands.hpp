#pragma once
// The IPC commands of copying a personal project into a team: the source's
// copy status the page asks before it offers a copy, and the copy itself
// (persistence/team_copy/team_copy.hpp does the work).

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::project::team_copy_commands {

// {"status": "ready" | "local_snapshot" | "different_account" |
// "different_server" | "team_project"}.
runtime::Task<Result<nlohmann::json>> get_personal_project_copy_status(platform::AppHandle* app,
                                                                       std::shared_ptr<server::TavikServerClient> client,
                                                                       std::string source_project_id);

// The server's acknowledgement of the new team project.
runtime::Task<Result<nlohmann::json>> copy_personal_project_to_team(
    platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client, std::string source_project_id,
    std::string project_id, std::string team_id, std::string name, std::optional<std::string> expected_account_id,
    std::optional<std::string> expected_server_origin);

Result<void> register_team_copy_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::team_copy_commands
