#include "server/sgbridge.hpp"

#include <optional>

#include <nlohmann/json.hpp>

namespace tavik::server::sgbridge {

namespace {

constexpr std::string_view kBridge = "/v0/teams/{}/sgbridge";

JsonAnswer get(const TavikServerClient& client, std::string team_id, std::string suffix) {
    auto path = team_routes::fill(kBridge, {team_id});
    if (path) *path += suffix;
    std::string method = "GET";
    std::optional<nlohmann::json> none;
    auto answer = co_await team_routes::call(client, std::move(method), std::move(path), std::move(none));
    co_return answer;
}

}  // namespace

JsonAnswer get_connection(const TavikServerClient& client, std::string team_id) {
    return get(client, std::move(team_id), "");
}

JsonAnswer connect(const TavikServerClient& client, std::string team_id, SiteLink link) {
    auto path = team_routes::fill(kBridge, {team_id});
    nlohmann::json body = {{"site_url", std::move(link.site_url)},
                           {"script_name", std::move(link.script_name)},
                           {"script_key", std::move(link.script_key)}};
    std::string method = "PUT";
    std::optional<nlohmann::json> sent = std::move(body);
    auto answer = co_await team_routes::call(client, std::move(method), std::move(path), std::move(sent));
    co_return answer;
}

JsonAnswer disconnect(const TavikServerClient& client, std::string team_id) {
    auto path = team_routes::fill(kBridge, {team_id});
    std::string method = "DELETE";
    std::optional<nlohmann::json> none;
    auto answer = co_await team_routes::call(client, std::move(method), std::move(path), std::move(none));
    co_return answer;
}

JsonAnswer projects(const TavikServerClient& client, std::string team_id) {
    return get(client, std::move(team_id), "/projects");
}

JsonAnswer project_tree(const TavikServerClient& client, std::string team_id, std::int64_t sg_project_id,
                        bool refresh) {
    return get(client, std::move(team_id),
               "/projects/" + std::to_string(sg_project_id) + "/tree?refresh=" + (refresh ? "true" : "false") +
                   "&include_versions=true");
}

JsonAnswer version_media(const TavikServerClient& client, std::string team_id, std::int64_t version_id) {
    return get(client, std::move(team_id), "/versions/" + std::to_string(version_id) + "/media");
}

}  // namespace tavik::server::sgbridge
