#include "server/prompt_nodes.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "server/team_routes.hpp"

namespace tavik::server::prompt_nodes {

runtime::Task<std::expected<nlohmann::json, ServerError>> create_prompt_node(const TavikServerClient& client,
                                                                             std::string server_project_id,
                                                                             nlohmann::json node) {
    auto path = team_routes::fill("/v0/collab/projects/{}/prompt-nodes", {server_project_id});
    std::string method = "POST";
    std::optional<nlohmann::json> body = std::move(node);
    auto answer = co_await team_routes::call(client, std::move(method), std::move(path), std::move(body));
    co_return answer;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> list_prompt_nodes(const TavikServerClient& client,
                                                                            std::string server_project_id) {
    auto path = team_routes::fill("/v0/collab/projects/{}/prompt-nodes", {server_project_id});
    std::string method = "GET";
    std::optional<nlohmann::json> no_body;
    auto answer = co_await team_routes::call(client, std::move(method), std::move(path), std::move(no_body));
    co_return answer;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> update_prompt_node(const TavikServerClient& client,
                                                                             std::string server_project_id,
                                                                             std::string node_id,
                                                                             nlohmann::json patch) {
    auto path = team_routes::fill("/v0/collab/projects/{}/prompt-nodes/{}", {server_project_id, node_id});
    std::optional<nlohmann::json> body = std::move(patch);
    std::string method = "PATCH";
    auto answer = co_await team_routes::call(client, std::move(method), std::move(path), std::move(body));
    co_return answer;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> delete_prompt_node(const TavikServerClient& client,
                                                                             std::string server_project_id,
                                                                             std::string node_id) {
    auto path = team_routes::fill("/v0/collab/projects/{}/prompt-nodes/{}", {server_project_id, node_id});
    std::string method = "DELETE";
    std::optional<nlohmann::json> no_body;
    auto answer = co_await team_routes::call(client, std::move(method), std::move(path), std::move(no_body));
    co_return answer;
}

}  // namespace tavik::server::prompt_nodes
