#include "server/feedback_submit.hpp"

#include <nlohmann/json.hpp>

#include "server/client.hpp"

namespace tavik::server {

runtime::Task<std::expected<void, ServerError>> submit_feedback(const TavikServerClient& client, FeedbackInput input) {
    const ServerConfig config = co_await client.config_snapshot();
    auto body = json::to_text(input);
    if (!body) co_return std::unexpected(ServerError::serialization(body.error().to_string()));
    std::string bearer = co_await client.effective_bearer();
    const HttpClient* http = &client.http();
    std::string url = config.normalized_base() + "/v0/feedback";
    auto work = [http, url = std::move(url), bearer = std::move(bearer), text = std::move(*body)]() {
        return http->post_json(url, bearer, text);
    };
    auto answer = co_await runtime::spawn_blocking(std::move(work));
    if (!answer) co_return std::unexpected(ServerError::network(answer.error()));
    if (answer->status != 200) {
        co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), answer->body));
    }
    if (!input.incident_id) co_return std::expected<void, ServerError>{};
    auto parsed = json::parse_value(answer->body);
    if (!parsed) co_return std::unexpected(ServerError::network("error decoding response body: " + parsed.error().to_string()));
    const nlohmann::json& ack = *parsed;
    const bool acknowledged = ack.is_object() && ack.contains("ok") && ack["ok"] == true && ack.contains("id") &&
                              ack["id"].is_string() && ack["id"].get<std::string>() == *input.incident_id;
    if (!acknowledged) {
        co_return std::unexpected(ServerError::serialization("feedback response did not acknowledge this incident"));
    }
    co_return std::expected<void, ServerError>{};
}

}  // namespace tavik::server
