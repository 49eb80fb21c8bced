#include "commands/collab_teams/team_admin.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/collab_teams/pipeline_mark.hpp"
#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/path_segment.hpp"

namespace tavik::commands::collab_teams {

namespace {

using ClientRef = std::shared_ptr<server::TavikServerClient>;
using AdminAnswer = runtime::Task<std::expected<nlohmann::json, std::string>>;

constexpr AdminRoute route0(std::string_view command, std::string_view method, std::string_view route) {
    return {command, method, route, {}, 0, AdminBody::none};
}
constexpr AdminRoute route1(std::string_view command, std::string_view method, std::string_view route,
                            std::string_view a, AdminBody body = AdminBody::none) {
    return {command, method, route, {a}, 1, body};
}
constexpr AdminRoute route2(std::string_view command, std::string_view method, std::string_view route,
                            std::string_view a, std::string_view b, AdminBody body = AdminBody::none) {
    return {command, method, route, {a, b}, 2, body};
}

constexpr auto GIVEN = AdminBody::given;

constexpr std::array ADMIN_ROUTES{
    // Teams, members, invitations and roles.
    route0("teams_list", "GET", "/v0/teams"),
    route1("team_settings", "GET", "/v0/teams/{}/settings", "teamId"),
    route1("team_delete", "DELETE", "/v0/teams/{}", "teamId"),
    route1("team_members", "GET", "/v0/teams/{}/members", "teamId"),
    route2("team_remove_member", "DELETE", "/v0/teams/{}/members/{}", "teamId", "userId"),
    route1("team_leave", "DELETE", "/v0/teams/{}/members/me", "teamId"),
    route1("team_invites", "GET", "/v0/teams/{}/invites", "teamId"),
    route2("team_revoke_invite", "DELETE", "/v0/teams/{}/invites/{}", "teamId", "inviteId"),
    route1("team_roles", "GET", "/v0/teams/{}/roles", "teamId"),
    route1("team_role_create", "POST", "/v0/teams/{}/roles", "teamId", GIVEN),
    route2("team_role_update", "PATCH", "/v0/teams/{}/roles/{}", "teamId", "roleId", GIVEN),
    route2("team_role_delete", "DELETE", "/v0/teams/{}/roles/{}", "teamId", "roleId"),
    // Team projects (their grants and reviews are the collaboration module's).
    route1("team_projects", "GET", "/v0/teams/{}/projects", "teamId"),
    route2("team_unshare_project", "DELETE", "/v0/teams/{}/projects/{}", "teamId", "projectId"),
    // Provider keys, render-farm keys, pipelines and their settings.
    route1("team_provider_keys", "GET", "/v0/teams/{}/provider-keys", "teamId"),
    route2("team_provider_key_validate", "POST", "/v0/teams/{}/provider-keys/{}/validate", "teamId", "provider"),
    route2("team_provider_key_balance", "GET", "/v0/teams/{}/provider-keys/{}/balance", "teamId", "provider"),
    route2("team_provider_key_revoke", "DELETE", "/v0/teams/{}/provider-keys/{}", "teamId", "provider"),
    route1("farm_keys", "GET", "/v0/teams/{}/farm/keys", "teamId"),
    route2("farm_key_revoke", "DELETE", "/v0/teams/{}/farm/keys/{}", "teamId", "keyId"),
    route1("farm_pipelines", "GET", "/v0/teams/{}/farm/pipelines", "teamId"),
    route2("farm_pipeline_delete", "DELETE", "/v0/teams/{}/farm/pipelines/{}", "teamId", "slug"),
    route2("farm_pipeline_mark_clear", "DELETE", "/v0/teams/{}/farm/pipelines/{}/mark", "teamId", "slug"),
    route1("team_pipeline_settings", "GET", "/v0/teams/{}/pipeline-settings", "teamId"),
    route1("team_pipeline_settings_save", "PUT", "/v0/teams/{}/pipeline-settings", "teamId", GIVEN),
};

constexpr std::string_view MARK_ROUTE = "/v0/teams/{}/farm/pipelines/{}/mark";

// `pattern` with each "{}" replaced, in order, by the next id as one
// percent-encoded segment; an id that cannot stand as a segment is refused.
std::expected<std::string, server::ServerError> admin_path(std::string_view pattern,
                                                           const std::vector<std::string>& ids) {
    std::string path;
    std::size_t next = 0;
    for (std::size_t at = 0; at < pattern.size();) {
        const auto hole = pattern.find("{}", at);
        path.append(pattern.substr(at, hole == std::string_view::npos ? std::string_view::npos : hole - at));
        if (hole == std::string_view::npos) break;
        if (next == ids.size()) return std::unexpected(server::ServerError::refused("route is missing an id"));
        auto segment = server::path_segment(ids[next++]);
        if (!segment) return std::unexpected(std::move(segment.error()));
        path += *segment;
        at = hole + 2;
    }
    return path;
}

AdminAnswer forward_admin(ClientRef client, std::string method, std::string pattern, std::vector<std::string> ids,
                          std::optional<nlohmann::json> body) {
    auto path = admin_path(pattern, ids);
    if (!path) co_return std::unexpected(path.error().to_string());
    std::string ready = std::move(*path);
    auto answer = co_await client->team_api(std::move(method), std::move(ready), std::move(body));
    co_return shown(std::move(answer));
}

AdminAnswer farm_pipeline_mark_set(ClientRef client, std::string team_id, std::string slug,
                                   std::optional<std::string> path, std::optional<std::string> data_uri) {
    auto mark = co_await pipeline_mark_data_uri(std::move(path), std::move(data_uri));
    if (!mark) co_return std::unexpected(std::move(mark.error()));
    std::vector<std::string> ids{std::move(team_id), std::move(slug)};
    std::optional<nlohmann::json> body = nlohmann::json{{"image", std::move(*mark)}};
    std::string method = "PUT";
    std::string pattern(MARK_ROUTE);
    auto answer = co_await forward_admin(std::move(client), std::move(method), std::move(pattern), std::move(ids),
                                         std::move(body));
    co_return answer;
}

template <std::size_t>
using AdminId = std::string;

// Binds one row of the table with its ids as required strings, then `body`
// when the row forwards one.
template <std::size_t... I>
Result<void> bind_admin_route(ipc::CommandDispatcher& dispatcher, const AdminRoute& row, std::index_sequence<I...>) {
    const auto client = ipc::arg::state<server::TavikServerClient>("serverClient");
    if (row.body == AdminBody::given) {
        return ipc::bind_command(
            dispatcher, row.command,
            [&row](ClientRef c, AdminId<I>... ids, nlohmann::json body) {
                return forward_admin(std::move(c), std::string(row.method), std::string(row.route),
                                     {std::move(ids)...}, std::optional<nlohmann::json>(std::move(body)));
            },
            client, ipc::arg::json<std::string>(row.ids[I])..., ipc::arg::json<nlohmann::json>("body"));
    }
    return ipc::bind_command(
        dispatcher, row.command,
        [&row](ClientRef c, AdminId<I>... ids) {
            return forward_admin(std::move(c), std::string(row.method), std::string(row.route),
                                 {std::move(ids)...}, std::nullopt);
        },
        client, ipc::arg::json<std::string>(row.ids[I])...);
}

}  // namespace

std::span<const AdminRoute> admin_routes() { return ADMIN_ROUTES; }

Result<void> register_admin_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::optional;
    const auto client = ipc::arg::state<server::TavikServerClient>("serverClient");
    ipc::FirstBindFailure each;
    for (const auto& row : ADMIN_ROUTES) {
        switch (row.id_count) {
            case 0: each(bind_admin_route(dispatcher, row, std::make_index_sequence<0>{})); break;
            case 1: each(bind_admin_route(dispatcher, row, std::make_index_sequence<1>{})); break;
            default: each(bind_admin_route(dispatcher, row, std::make_index_sequence<2>{})); break;
        }
    }
    each(ipc::bind_command(dispatcher, "farm_pipeline_mark_set", &farm_pipeline_mark_set, client,
                           json<std::string>("teamId"), json<std::string>("slug"), optional<std::string>("path"),
                           optional<std::string>("dataUri")));
    return each.result();
}

}  // namespace tavik::commands::collab_teams
