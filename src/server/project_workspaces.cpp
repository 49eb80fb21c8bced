#include "server/project_workspaces.hpp"

#include <optional>

#include "server/client.hpp"
#include "server/path_segment.hpp"
#include "server/project_documents.hpp"

namespace tavik::server::project_workspaces {

namespace {

// "/v0/collab/projects/{project}/workspaces" and, with an id, "/{workspace}".
std::expected<std::string, ServerError> workspaces_route(std::string_view project_id,
                                                         const std::optional<std::string>& workspace_id) {
    auto project = project_documents::collab_project_route(project_id);
    if (!project) return project;
    std::string route = *project + "/workspaces";
    if (!workspace_id) return route;
    auto workspace = path_segment(*workspace_id, "workspace id");
    if (!workspace) return workspace;
    return route + "/" + *workspace;
}

Json send(const TavikServerClient& client, const AccountBearer& account, std::string_view method,
          std::expected<std::string, ServerError> path, std::optional<nlohmann::json> body) {
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string verb(method);
    std::string ready = std::move(*path);
    co_return co_await client.team_api_with_account(account, std::move(verb), std::move(ready), std::move(body));
}

}  // namespace

Json list_project_workspaces_with_account(const TavikServerClient& client, const AccountBearer& account,
                                          std::string project_id) {
    auto path = workspaces_route(project_id, std::nullopt);
    std::optional<nlohmann::json> none;
    co_return co_await send(client, account, "GET", std::move(path), std::move(none));
}

Json get_project_workspace_with_account(const TavikServerClient& client, const AccountBearer& account,
                                        std::string project_id, std::string workspace_id) {
    auto path = workspaces_route(project_id, workspace_id);
    std::optional<nlohmann::json> none;
    co_return co_await send(client, account, "GET", std::move(path), std::move(none));
}

Json create_project_workspace_with_account(const TavikServerClient& client, const AccountBearer& account,
                                           std::string project_id, nlohmann::json body) {
    auto path = workspaces_route(project_id, std::nullopt);
    std::optional<nlohmann::json> sent = std::move(body);
    co_return co_await send(client, account, "POST", std::move(path), std::move(sent));
}

Json commit_project_workspace_with_account(const TavikServerClient& client, const AccountBearer& account,
                                           std::string project_id, std::string workspace_id, nlohmann::json body) {
    auto path = workspaces_route(project_id, workspace_id);
    if (path) *path += "/commits";
    std::optional<nlohmann::json> sent = std::move(body);
    co_return co_await send(client, account, "POST", std::move(path), std::move(sent));
}

}  // namespace tavik::server::project_workspaces

namespace tavik::server {

runtime::Task<std::expected<nlohmann::json, ServerError>> TavikServerClient::get_project_workspace_revision(
    std::string project_id, std::string workspace_id, std::uint64_t revision) const {
    auto route = project_workspaces::workspaces_route(project_id, workspace_id);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::string method = "GET";
    std::string path = *route + "/history/" + std::to_string(revision);
    std::optional<nlohmann::json> none;
    co_return co_await team_api(std::move(method), std::move(path), std::move(none));
}

}  // namespace tavik::server
