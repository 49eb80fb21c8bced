#include "server/agent_steering.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "server/client.hpp"
#include "server/local_runtime.hpp"

namespace tavik::server::agent {

namespace {

constexpr std::chrono::seconds kSteerTimeout{10800};

bool steering_blank(const std::string& text) {
    return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                                         c == '\f' || c == '\v'; });
}

}  // namespace

bool valid_steering_submission(const SteeringSubmission& submission) {
    if (steering_blank(submission.message) && submission.attachments.empty() && !submission.request_id) return false;
    if (submission.message.size() > kSteeringMessageLimit) return false;
    const std::string& id = submission.input_id;
    return id.size() >= 2 && id.size() <= 128 && id.starts_with("u-");
}

AgentChatStreamRequest steering_request(const AgentChatStreamRequest& turn, const SteeringSubmission& submission) {
    AgentChatStreamRequest request = turn;
    request.message = submission.message;
    request.attachments = submission.attachments;
    if (submission.context) {
        // The turn's creative asset space was checked against the window's
        // project when the turn began; a steer must not swap in one that
        // nobody checked.
        std::optional<nlohmann::json> checked_space =
            turn.context ? turn.context->creative_asset_space : std::nullopt;
        request.context = submission.context;
        request.context->creative_asset_space = std::move(checked_space);
    }
    return request;
}

std::expected<nlohmann::json, ServerError> steer_body(const AgentChatStreamRequest& request,
                                                      const std::string& input_id,
                                                      const std::optional<std::string>& request_id, bool immediate) {
    auto body = ChatInputBody::from_request(request).to_value();
    if (!body) return std::unexpected(ServerError::from_json(body.error()));
    (*body)["immediate"] = immediate;
    (*body)["input_id"] = input_id;
    if (request_id) (*body)["request_id"] = *request_id;
    return std::move(*body);
}

runtime::Task<std::expected<SteeringReply, ServerError>> agent_steer_remote(
    const TavikServerClient& client, AgentChatStreamRequest request, AccountBearer account, std::string locale,
    std::string input_id, std::optional<std::string> request_id, bool immediate) {
    auto body = steer_body(request, input_id, request_id, immediate);
    if (!body) co_return std::unexpected(std::move(body.error()));
    std::optional<nlohmann::json> ready = std::move(*body);
    std::string method = "POST";
    std::string path = "/v0/agent/chat/steer";
    local_runtime::PostOptions options;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kSteerTimeout);
    auto answer = co_await local_runtime::send_for_account(client, std::move(account), std::move(locale),
                                                           std::move(method), std::move(path), std::move(ready),
                                                           std::move(options));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_ok<SteeringReply>(*answer);
}

}  // namespace tavik::server::agent

TAVIK_JSON_INSTANTIATE(tavik::server::agent::SteeringSubmission);
