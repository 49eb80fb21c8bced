#include "server/node_names.hpp"
#include "utils/json/value.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "server/client.hpp"

namespace tavik::server {

runtime::Task<std::expected<std::string, ServerError>> suggest_node_name(const TavikServerClient& client,
                                                                         std::string prompt, std::string lang) {
    std::string method = "POST";
    std::string path = "/v0/naming/node";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    request.bearer = co_await client.effective_bearer();
    request.timeout = std::chrono::seconds(30);
    nlohmann::ordered_json body{{"lang", std::move(lang)}, {"prompt", std::move(prompt)}};
    request.json_body = body.dump();
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    if (response->status == 401) co_return std::unexpected(ServerError::unauthorized());
    if (response->status != 200) {
        co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(response->status), response->body));
    }
    auto name = json::from_text<NodeNameResponse>(response->body);
    if (!name) co_return std::unexpected(ServerError::serialization("error decoding response body: " + name.error().to_string()));
    co_return std::move(name->name);
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::NodeNameResponse);
TAVIK_JSON_INSTANTIATE(tavik::server::TimelineSequenceClocks);
