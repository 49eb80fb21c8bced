#pragma once
// A user message sent into a running chat turn: the page's submission, its
// checks, and its delivery to the hosted agent (/v0/agent/chat/steer) for
// the account that started the turn.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/agent_chat.hpp"
#include "server/agent_chat_records.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::agent {

struct SteeringSubmission {
    std::string session_id;
    std::string assistant_message_id;
    std::string input_id;
    std::optional<std::string> request_id;
    bool immediate = false;
    std::string message;
    std::optional<AgentContextBody> context;
    std::vector<AgentAttachmentBody> attachments;

    friend bool operator==(const SteeringSubmission&, const SteeringSubmission&) = default;
};

inline constexpr std::size_t kSteeringMessageLimit = 131072;

// A message with nothing to say (blank text, no pictures, no input request
// answered), one over 131,072 bytes, or an input id that is not "u-" and
// at most 128 bytes is not delivered.
bool valid_steering_submission(const SteeringSubmission& submission);

// The turn's request with the submission's message, pictures and (when it
// has one) context; the creative asset space stays the turn's own, which
// was checked against the window's project when the turn began.
AgentChatStreamRequest steering_request(const AgentChatStreamRequest& turn, const SteeringSubmission& submission);

// The chat input of `request` as an object with `immediate`, `input_id` and
// `request_id` (only when given) set.
std::expected<nlohmann::json, ServerError> steer_body(const AgentChatStreamRequest& request,
                                                      const std::string& input_id,
                                                      const std::optional<std::string>& request_id, bool immediate);

// POST <turn's server>/v0/agent/chat/steer with a fresh bearer of the
// turn's account, 10,800 s, one attempt; an answer that arrives after the
// account changed is dropped. Only 200 with a SteeringReply is success.
runtime::Task<std::expected<SteeringReply, ServerError>> agent_steer_remote(
    const TavikServerClient& client, AgentChatStreamRequest request, AccountBearer account, std::string locale,
    std::string input_id, std::optional<std::string> request_id, bool immediate);

}  // namespace tavik::server::agent

namespace tavik::json {

template <>
struct Codec<server::agent::SteeringSubmission>
    : Record<server::agent::SteeringSubmission, "SteeringSubmission"> {
    using T = server::agent::SteeringSubmission;
    static constexpr auto fields = std::tuple{
        field<"sessionId">(&T::session_id),
        field<"assistantMessageId">(&T::assistant_message_id),
        field<"inputId">(&T::input_id),
        field<"requestId">(&T::request_id).skip_if_absent(),
        field<"immediate">(&T::immediate).with_default(),
        field<"message">(&T::message),
        field<"context">(&T::context).skip_if_absent(),
        field<"attachments">(&T::attachments).with_default(),
    };
};

}  // namespace tavik::json

// Compiled once, in agent_steering.cpp.
TAVIK_JSON_EXTERN(tavik::server::agent::SteeringSubmission);
