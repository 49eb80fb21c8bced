#include "server/project_production.hpp"

#include <optional>
#include <utility>

#include "server/client.hpp"
#include "server/project_documents.hpp"

namespace tavik::server::project_production {

namespace {

// "/v0/collab/projects/{project}/production[/{kind}][?{query}]"; a project id
// that cannot stand as one path segment is refused before any request.
std::expected<std::string, ServerError> production_route(std::string_view project_id, std::string_view kind,
                                                         std::string_view query) {
    auto project = project_documents::collab_project_route(project_id);
    if (!project) return project;
    std::string route = *project + "/production";
    if (!kind.empty()) route += "/" + std::string(kind);
    if (!query.empty()) {
        route += "?";
        route += query;
    }
    return route;
}

std::string_view production_commit_kind(bool review) { return review ? "reviews" : "commits"; }

}  // namespace

Json get_board(const TavikServerClient& client, std::string project_id) {
    auto path = production_route(project_id, "", kDirectQuery);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string ready = std::move(*path);
    std::optional<nlohmann::json> none;
    std::string method = "GET";
    auto call = client.team_api(std::move(method), std::move(ready), std::move(none));
    auto answer = co_await std::move(call);
    co_return answer;
}

Json commit(const TavikServerClient& client, std::string project_id, nlohmann::json body, bool review) {
    auto path = production_route(project_id, production_commit_kind(review), kDirectQuery);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string ready = std::move(*path);
    std::optional<nlohmann::json> sent = std::move(body);
    std::string method = "POST";
    auto call = client.team_api(std::move(method), std::move(ready), std::move(sent));
    auto answer = co_await std::move(call);
    co_return answer;
}

Json get_board_with_account(const TavikServerClient& client, const AccountBearer& account, std::string project_id) {
    auto path = production_route(project_id, "", kReplayQuery);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string ready = std::move(*path);
    std::optional<nlohmann::json> none;
    std::string method = "GET";
    auto call = client.team_api_with_account(account, std::move(method), std::move(ready), std::move(none));
    auto answer = co_await std::move(call);
    co_return answer;
}

Json commit_with_account(const TavikServerClient& client, const AccountBearer& account, std::string project_id,
                         nlohmann::json body, bool review) {
    auto path = production_route(project_id, production_commit_kind(review), kReplayQuery);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string ready = std::move(*path);
    std::optional<nlohmann::json> sent = std::move(body);
    std::string method = "POST";
    auto call = client.team_api_with_account(account, std::move(method), std::move(ready), std::move(sent));
    auto answer = co_await std::move(call);
    co_return answer;
}

Json import_apply(const TavikServerClient& client, std::string project_id, nlohmann::json body) {
    auto path = production_route(project_id, "imports/apply", kDirectQuery);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string ready = std::move(*path);
    std::optional<nlohmann::json> sent = std::move(body);
    std::string method = "POST";
    auto call = client.team_api(std::move(method), std::move(ready), std::move(sent));
    auto answer = co_await std::move(call);
    co_return answer;
}

Json list_activity(const TavikServerClient& client, std::string project_id, std::string query) {
    auto path = production_route(project_id, "activity", query);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string ready = std::move(*path);
    std::optional<nlohmann::json> none;
    std::string method = "GET";
    auto call = client.team_api(std::move(method), std::move(ready), std::move(none));
    auto answer = co_await std::move(call);
    co_return answer;
}

}  // namespace tavik::server::project_production
