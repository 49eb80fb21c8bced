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

}  // namespace tavik::server::prompt_nodes
