#pragma once
// The page's three questions about a project's server project id: enrol
// when needed (`ai_ensure_server_project_id`), only look
// (`get_server_project_id`), and every id the hosted agent's chats of a
// project may be kept under (`agent_chat_project_ids`).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::project {

runtime::Task<Result<std::string>> ai_ensure_server_project_id(platform::AppHandle* app,
                                                               std::shared_ptr<state::ProjectSession> session,
                                                               std::shared_ptr<server::TavikServerClient> client);

// The id the window's cache or the stored link gives for the current server
// and signed-in account; none otherwise. Never calls the server.
runtime::Task<std::optional<std::string>> get_server_project_id(std::shared_ptr<state::ProjectSession> session,
                                                                std::shared_ptr<server::TavikServerClient> client);

runtime::Task<Result<std::vector<std::string>>> agent_chat_project_ids(
    std::string project_id, std::string project_root, std::shared_ptr<server::TavikServerClient> client);

// The stored link's id (for this server and account), the account-derived
// id, then the local id; duplicates kept.
runtime::Task<std::vector<std::string>> agent_chat_project_ids_for(const server::TavikServerClient& client,
                                                                   types::project_model::ProjectId project_id,
                                                                   std::filesystem::path project_root);

Result<void> register_server_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
