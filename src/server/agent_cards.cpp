#include "server/agent_cards.hpp"

#include <utility>

#include "server/agent_sessions.hpp"
#include "server/path_segment.hpp"

namespace tavik::server::agent {

namespace {

std::expected<std::string, ServerError> chat_cards_path(std::string_view session_id) {
    auto segment = path_segment(session_id, "session id");
    if (!segment) return std::unexpected(std::move(segment.error()));
    return "/v0/agent/history/" + *segment + "/cards";
}

}  // namespace

nlohmann::json chat_cards_body(nlohmann::json graph, const std::optional<std::string>& base_updated_at) {
    nlohmann::json body = nlohmann::json::object();
    body["graph"] = std::move(graph);
    body["base_updated_at"] = base_updated_at ? nlohmann::json(*base_updated_at) : nlohmann::json(nullptr);
    return body;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> get_chat_cards(const TavikServerClient& client,
                                                                         std::string session_id) {
    auto path = chat_cards_path(session_id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string method = "GET";
    std::string ready = std::move(*path);
    auto answer = co_await agent_endpoint_call(client, std::move(method), std::move(ready), std::nullopt);
    co_return answer;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> put_chat_cards(const TavikServerClient& client,
                                                                         std::string session_id,
                                                                         nlohmann::json graph,
                                                                         std::optional<std::string> base_updated_at) {
    auto path = chat_cards_path(session_id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    nlohmann::json body = chat_cards_body(std::move(graph), base_updated_at);
    std::string method = "PUT";
    std::string ready = std::move(*path);
    auto answer = co_await agent_endpoint_call_json(client, std::move(method), std::move(ready), std::move(body));
    co_return answer;
}

}  // namespace tavik::server::agent
