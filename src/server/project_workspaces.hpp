#pragma once
// A team project's AI Studio Workspaces on the product server, below
// /v0/collab/projects/{project}/workspaces. The answers are the server's
// JSON unchanged (null for an empty answer); the callers validate them.
// The four account operations make one attempt with a captured bearer;
// the revision read (TavikServerClient::get_project_workspace_revision)
// acts for the signed-in user and recovers once after a 401.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::project_workspaces {

using Json = runtime::Task<std::expected<nlohmann::json, ServerError>>;

Json list_project_workspaces_with_account(const TavikServerClient& client, const AccountBearer& account,
                                          std::string project_id);
Json get_project_workspace_with_account(const TavikServerClient& client, const AccountBearer& account,
                                        std::string project_id, std::string workspace_id);
Json create_project_workspace_with_account(const TavikServerClient& client, const AccountBearer& account,
                                           std::string project_id, nlohmann::json body);
Json commit_project_workspace_with_account(const TavikServerClient& client, const AccountBearer& account,
                                           std::string project_id, std::string workspace_id, nlohmann::json body);

}  // namespace tavik::server::project_workspaces
