#include "server/feedback_submit.hpp"

#include <nlohmann/json.hpp>

#include "server/client.hpp"

namespace tavik::server {

runtime::Task<std::expected<void, ServerError>> submit_feedback(const TavikServerClient& client, FeedbackInput input) {
    auto body = json::to_text(input);
    if (!body) co_return std::unexpected(ServerError::serialization(body.error().to_string()));
    std::string method = "POST";
    std::string path = "/v0/feedback";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    // Sent whether or not anybody is signed in: an empty bearer goes out too.
    request.bearer = co_await client.effective_bearer();
    request.json_body = std::move(*body);
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status != 200) {
        co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), answer->body));
    }
    if (!input.incident_id) co_return std::expected<void, ServerError>{};
    auto parsed = json::parse_value(answer->body);
    if (!parsed) co_return std::unexpected(ServerError::decoding());
    const nlohmann::json& ack = *parsed;
    const bool acknowledged = ack.is_object() && ack.contains("ok") && ack["ok"] == true && ack.contains("id") &&
                              ack["id"].is_string() && ack["id"].get<std::string>() == *input.incident_id;
    if (!acknowledged) {
        co_return std::unexpected(ServerError::serialization("feedback response did not acknowledge this incident"));
    }
    co_return std::expected<void, ServerError>{};
}

}  // namespace tavik::server
