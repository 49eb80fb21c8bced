#pragma once
// Tool results and steering of the hosted agent's turns.
//
// A tool result goes back to /v0/agent/chat/tool_result, unless a loopback
// call of a local turn waits for it. It is the one agent call that is sent a
// second time: when the first attempt got no answer at all (no connection,
// a time-out, a failed send), once more after 150 ms, with the same body.
// A status, even 500, is never retried.
//
// Steering posts the turn's chat input and the steering fields to
// /v0/agent/chat/<action> for the account that started the turn, with a
// fresh bearer of that account; an answer that arrives after the account
// changed is dropped.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/agent_chat.hpp"
#include "server/http_client.hpp"
#include "server/local_runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::tool_result {

// The posted body: session_id, tool_call_id, result, and is_error only when
// true.
struct ToolResultBody {
    std::string session_id;
    std::string tool_call_id;
    std::string result;
    bool is_error = false;
};

// The attempt's limit and the pause before the one resend; tests shorten
// both.
struct SubmitTiming {
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds resend_after{150};
};

runtime::Task<std::expected<void, ServerError>> submit_tool_result(const TavikServerClient& client,
                                                                    std::string session_id, std::string tool_call_id,
                                                                    std::string result, bool is_error,
                                                                    SubmitTiming timing = {});

inline constexpr std::chrono::seconds kSteeringTimeout{30};

// The answer with its status unjudged; AuthSessionChanged once the account
// is no longer the turn's.
runtime::Task<std::expected<HttpResponse, ServerError>> steering_post(const TavikServerClient& client,
                                                                       agent::AgentChatStreamRequest request,
                                                                       AccountBearer account, std::string input_id,
                                                                       std::string action,
                                                                       std::optional<nlohmann::json> extra);
// The body steering_post sends: the chat input's keys, input_id, and the
// keys of `extra` when it is an object (an added key wins). Fails when the
// chat input cannot be written (nothing is then sent).
std::expected<nlohmann::json, ServerError> steering_body(const agent::AgentChatStreamRequest& request,
                                                         const std::string& input_id,
                                                         const std::optional<nlohmann::json>& extra);

runtime::Task<std::expected<local_runtime::PreparedSteeringInput, ServerError>> prepare_steering_input(
    const TavikServerClient& client, agent::AgentChatStreamRequest request, AccountBearer account,
    std::string input_id);
runtime::Task<std::expected<agent::SteeringReply, ServerError>> record_steering_input(
    const TavikServerClient& client, agent::AgentChatStreamRequest request, AccountBearer account,
    std::string input_id, std::string before_content, std::vector<nlohmann::json> before_tools);

}  // namespace tavik::server::tool_result

namespace tavik::json {

template <>
struct Codec<server::tool_result::ToolResultBody> : Record<server::tool_result::ToolResultBody, "ToolResultBody"> {
    using T = server::tool_result::ToolResultBody;
    static bool not_error(const bool& flag) { return !flag; }
    static constexpr auto fields =
        std::tuple{field<"session_id">(&T::session_id), field<"tool_call_id">(&T::tool_call_id),
                   field<"result">(&T::result), field<"is_error">(&T::is_error).skip_if(&not_error)};
};

}  // namespace tavik::json

// Compiled once, in tool_result.cpp.
TAVIK_JSON_EXTERN(tavik::server::tool_result::ToolResultBody);
