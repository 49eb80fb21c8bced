#include "server/tool_result.hpp"
#include "utils/json/value.hpp"

#include <memory>

#include "agent/tools/video_time.hpp"
#include "local_agent/pending_tool_calls.hpp"
#include "server/client.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavik::server::tool_result {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::server::tool_result";
constexpr std::string_view kToolResultPath = "/v0/agent/chat/tool_result";
constexpr std::string_view kSteeringPath = "/v0/agent/chat/";

// One attempt. `head` learns the answer's status before its body, so that a
// body lost after the status line is told apart from no answer at all.
struct Attempt {
    std::expected<HttpResponse, ServerError> answer;
    long head = 0;
};

runtime::Task<Attempt> attempt(const TavikServerClient& client, Request request) {
    auto head = std::make_shared<long>(0);
    request.on_answer_head = [head](long status, const Headers&) { *head = status; };
    auto answer = co_await client.send(std::move(request));
    co_return Attempt{std::move(answer), *head};
}

}  // namespace

runtime::Task<std::expected<void, ServerError>> submit_tool_result(const TavikServerClient& client,
                                                                    std::string session_id, std::string tool_call_id,
                                                                    std::string result, bool is_error,
                                                                    SubmitTiming timing) {
    std::string rewritten = commands::agent_tools::video_time::tool_result_with_timecodes(tool_call_id, std::move(result));
    if (local_agent::resolve_pending(tool_call_id, rewritten, is_error)) co_return std::expected<void, ServerError>();
    auto embedded = agent::embed_local_preview_images(std::move(rewritten));
    if (!embedded) co_return std::unexpected(std::move(embedded.error()));

    std::string method = "POST";
    std::string path(kToolResultPath);
    Request request = co_await client.request_to(std::move(method), std::move(path));
    std::string bearer = co_await client.effective_bearer();
    if (utils::trim_ascii_space(bearer).empty()) co_return std::unexpected(ServerError::not_authenticated());
    request.bearer = std::move(bearer);
    request.timeout = timing.timeout;
    const ToolResultBody body{session_id, tool_call_id, std::move(*embedded), is_error};
    auto text = json::to_text(body);
    if (!text) co_return std::unexpected(ServerError::from_json(text.error()));
    request.json_body = std::move(*text);

    Request first_request = request;
    Attempt first = co_await attempt(client, std::move(first_request));
    if (!first.answer && first.head == 0) {
        log::warn(kLogTarget, "tool-result connection failed; retrying receipt once",
                  {{"session_id", session_id}, {"tool_call_id", tool_call_id}, {"error", first.answer.error().to_string()}});
        co_await runtime::sleep_for(timing.resend_after);
        first = co_await attempt(client, std::move(request));
    }
    if (first.head == 200) co_return std::expected<void, ServerError>();
    if (!first.answer) {
        if (first.head == 0) co_return std::unexpected(std::move(first.answer.error()));
        // A status came and its body was lost: judged as an empty body.
        HttpResponse bodyless;
        bodyless.status = first.head;
        first.answer = std::move(bodyless);
    }
    co_return agent::accept_ok(*first.answer);
}

std::expected<nlohmann::json, ServerError> steering_body(const agent::AgentChatStreamRequest& request,
                                                         const std::string& input_id,
                                                         const std::optional<nlohmann::json>& extra) {
    nlohmann::json body = nlohmann::json::object();
    auto written = agent::ChatInputBody::from_request(request).write_into(body);
    if (!written) return std::unexpected(ServerError::from_json(written.error()));
    body["input_id"] = input_id;
    if (extra && extra->is_object()) {
        for (const auto& [key, value] : extra->items()) body[key] = value;
    }
    return body;
}

runtime::Task<std::expected<HttpResponse, ServerError>> steering_post(const TavikServerClient& client,
                                                                       agent::AgentChatStreamRequest request,
                                                                       AccountBearer account, std::string input_id,
                                                                       std::string action,
                                                                       std::optional<nlohmann::json> extra) {
    auto body = steering_body(request, input_id, extra);
    if (!body) co_return std::unexpected(std::move(body.error()));
    std::string locale = request.locale_or_default();
    std::string method = "POST";
    std::string path = std::string(kSteeringPath) + action;
    local_runtime::PostOptions options;
    options.timeout = kSteeringTimeout;
    co_return co_await local_runtime::send_for_account(client, std::move(account), std::move(locale),
                                                       std::move(method), std::move(path), std::move(*body),
                                                       std::move(options));
}

runtime::Task<std::expected<local_runtime::PreparedSteeringInput, ServerError>> prepare_steering_input(
    const TavikServerClient& client, agent::AgentChatStreamRequest request, AccountBearer account,
    std::string input_id) {
    std::string action = "prepare-input";
    auto answer = co_await steering_post(client, std::move(request), std::move(account), std::move(input_id),
                                         std::move(action), std::nullopt);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return agent::decode_ok<local_runtime::PreparedSteeringInput>(*answer);
}

runtime::Task<std::expected<agent::SteeringReply, ServerError>> record_steering_input(
    const TavikServerClient& client, agent::AgentChatStreamRequest request, AccountBearer account,
    std::string input_id, std::string before_content, std::vector<nlohmann::json> before_tools) {
    std::string action = "record-input";
    nlohmann::json extra{{"before_content", std::move(before_content)},
                         {"before_tools", nlohmann::json(std::move(before_tools))}};
    auto answer = co_await steering_post(client, std::move(request), std::move(account), std::move(input_id),
                                         std::move(action), std::move(extra));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return agent::decode_ok<agent::SteeringReply>(*answer);
}

}  // namespace tavik::server::tool_result

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::tool_result::ToolResultBody);
