#pragma once
// The hosted agent chat: the page's chat turn request with its editor
// context, the chat body posted for it, the single-attempt answer rule of
// the agent endpoints and the steering reply.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_connector/connector_tool.hpp"
#include "server/agent_chat_records.hpp"
#include "server/agent_record_forms.hpp"
#include "server/http_client.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::server::agent {

// One chat turn as the page asked for it (the `request` argument of
// `agent_chat_stream`). Optional texts tell absent from empty; the lists
// keep the page's order.
struct AgentChatStreamRequest {
    std::string message;
    std::optional<std::string> assistant_message_id;
    bool hidden = false;
    bool input_pull = false;
    std::optional<std::string> project_id;
    std::optional<AgentContextBody> context;
    std::optional<std::string> session_id;
    std::optional<std::vector<std::string>> client_tools;
    std::vector<mcp_connector::ConnectorTool> client_tool_definitions;
    std::optional<std::string> locale;
    std::optional<std::string> agent_mode;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::string> compaction_strength;
    bool context_window_reporting = false;
    bool background_jobs = false;
    std::vector<AgentAttachmentBody> attachments;

    friend bool operator==(const AgentChatStreamRequest&, const AgentChatStreamRequest&) = default;

    // Reads the page's value; any fault fails the whole request with the
    // JSON reader's message (nothing partly read is returned).
    static json::Result<AgentChatStreamRequest> from_value(const nlohmann::json& value);
    // The request's locale, "en" when it has none.
    std::string locale_or_default() const;
};

// The chat turn as posted to the hosted agent. It borrows every text and
// list from the request it was built from (which must stay alive and
// unchanged while the body is used) except the context, which it copies;
// the six members only the desktop sets hold their own values.
struct ChatInputBody {
    BorrowedText message;
    std::optional<BorrowedText> assistant_message_id;
    bool hidden = false;
    bool input_pull = false;
    std::optional<BorrowedText> project_id;
    std::optional<BorrowedText> session_id;
    std::optional<AgentContextBody> context;
    std::optional<BorrowedList<std::string>> client_tools;
    BorrowedList<mcp_connector::ConnectorTool> client_tool_definitions;
    std::optional<BorrowedText> locale;
    std::optional<BorrowedText> agent_mode;
    std::optional<BorrowedText> model;
    std::optional<BorrowedText> effort;
    std::optional<BorrowedText> compaction_strength;
    bool context_window_reporting = false;
    bool background_jobs = false;
    bool file_edit_proposals = true;
    bool board_feedback_images = true;
    bool board_planning_fields = true;
    // The tool fields converted between timecodes and seconds, the one
    // process-wide list.
    BorrowedList<std::string> video_timecodes;
    std::uint32_t previz_scene = 12;
    bool previz_scene_v2 = true;
    BorrowedList<AgentAttachmentBody> attachments;

    friend bool operator==(const ChatInputBody&, const ChatInputBody&) = default;

    static ChatInputBody from_request(const AgentChatStreamRequest& request);
    // A body must not outlive its request.
    static ChatInputBody from_request(const AgentChatStreamRequest&& request) = delete;

    // The compact text posted to the hosted agent, members in table order.
    json::Result<std::string> to_text() const;
    // The same members as a JSON object (keys then in byte order).
    json::Result<nlohmann::json> to_value() const;
    // Writes its keys into `out` (an object), replacing keys of the same
    // name. A request built or changed in code can hold a text that is not
    // UTF-8 or a number that is not finite; then nothing is written and the
    // failure comes back, so a caller never sends a body that lost its turn.
    [[nodiscard]] json::Result<void> write_into(nlohmann::json& out) const;
    // The members as the text form writes them, without the braces, for an
    // enclosing object the caller writes (empty when nothing is written,
    // which cannot happen: `message` is always written).
    json::Result<std::string> to_flattened_text() const;
};

struct SteeringReply {
    bool accepted = false;
    std::optional<std::string> warning;

    friend bool operator==(const SteeringReply&, const SteeringReply&) = default;
};

// The answer rule of the agent runtime endpoints, a single attempt each:
// only 200 is success and its body decodes as T (else Network with the
// decoding text); 401 and 403 are Unauthorized; any other status, other 2xx
// included, BadStatus with the body text.
template <class T>
std::expected<T, ServerError> decode_ok(const HttpResponse& response) {
    if (response.status == 401 || response.status == 403) return std::unexpected(ServerError::unauthorized());
    if (response.status != 200) return std::unexpected(bad_status(response));
    auto decoded = json::from_text<T>(response.body);
    if (!decoded) return std::unexpected(ServerError::decoding());
    return std::move(*decoded);
}

// The same rule for an answer whose body is not read: 200 is success.
std::expected<void, ServerError> accept_ok(const HttpResponse& response);

// Replaces the `local_image_id` references of a tool result's `frames` with
// the kept preview's bytes as base64 (`data_b64`), taking each picture out
// of the kept previews (server/kept_previews.hpp); any other text comes back
// unchanged. A preview that is gone (taken before, or let go) fails with the
// serialization kind "preview image is no longer available: <id>".
std::expected<std::string, ServerError> embed_local_preview_images(std::string result);

}  // namespace tavik::server::agent

namespace tavik::json {

template <>
struct Codec<server::agent::AgentChatStreamRequest>
    : Record<server::agent::AgentChatStreamRequest, "AgentChatStreamRequest"> {
    using T = server::agent::AgentChatStreamRequest;
    static constexpr auto fields = std::tuple{
        field<"message">(&T::message),
        field<"assistant_message_id">(&T::assistant_message_id).skip_if_absent(),
        field<"hidden">(&T::hidden).with_default(),
        field<"input_pull">(&T::input_pull).with_default(),
        field<"project_id">(&T::project_id).skip_if_absent(),
        field<"context">(&T::context).skip_if_absent(),
        field<"session_id">(&T::session_id).skip_if_absent(),
        field<"client_tools">(&T::client_tools).skip_if_absent(),
        field<"client_tool_definitions">(&T::client_tool_definitions).with_default(),
        field<"locale">(&T::locale).skip_if_absent(),
        field<"agent_mode">(&T::agent_mode).skip_if_absent(),
        field<"model">(&T::model).skip_if_absent(),
        field<"effort">(&T::effort).skip_if_absent(),
        field<"compaction_strength">(&T::compaction_strength).skip_if_absent(),
        field<"context_window_reporting">(&T::context_window_reporting).with_default(),
        field<"background_jobs">(&T::background_jobs).with_default(),
        field<"attachments">(&T::attachments).with_default(),
    };
};

template <>
struct Codec<server::agent::ChatInputBody> : Record<server::agent::ChatInputBody, "ChatInputBody"> {
    using T = server::agent::ChatInputBody;
    static bool not_set(const bool& flag) { return !flag; }
    template <class L>
    static bool none(const server::agent::BorrowedList<L>& list) {
        return list.empty();
    }
    static constexpr auto fields = std::tuple{
        field<"message">(&T::message),
        field<"assistant_message_id">(&T::assistant_message_id).skip_if_absent(),
        field<"hidden">(&T::hidden).skip_if(&not_set),
        field<"input_pull">(&T::input_pull),
        field<"project_id">(&T::project_id).skip_if_absent(),
        field<"session_id">(&T::session_id).skip_if_absent(),
        field<"context">(&T::context).skip_if_absent(),
        field<"client_tools">(&T::client_tools).skip_if_absent(),
        field<"client_tool_definitions">(&T::client_tool_definitions).skip_if(&none<mcp_connector::ConnectorTool>),
        field<"locale">(&T::locale).skip_if_absent(),
        field<"agent_mode">(&T::agent_mode).skip_if_absent(),
        field<"model">(&T::model).skip_if_absent(),
        field<"effort">(&T::effort).skip_if_absent(),
        field<"compaction_strength">(&T::compaction_strength).skip_if_absent(),
        field<"context_window_reporting">(&T::context_window_reporting).skip_if(&not_set),
        field<"background_jobs">(&T::background_jobs),
        field<"file_edit_proposals">(&T::file_edit_proposals),
        field<"board_feedback_images">(&T::board_feedback_images),
        field<"board_planning_fields">(&T::board_planning_fields),
        field<"video_timecodes">(&T::video_timecodes),
        field<"previz_scene">(&T::previz_scene),
        field<"previz_scene_v2">(&T::previz_scene_v2),
        field<"attachments">(&T::attachments).skip_if(&none<server::agent::AgentAttachmentBody>),
    };
};

template <>
struct Codec<server::agent::SteeringReply> : Record<server::agent::SteeringReply, "SteeringReply"> {
    using T = server::agent::SteeringReply;
    static constexpr auto fields =
        std::tuple{field<"accepted">(&T::accepted), field<"warning">(&T::warning)};
};

}  // namespace tavik::json

// Compiled once, in agent_chat.cpp.
TAVIK_JSON_EXTERN(tavik::server::agent::AgentChatStreamRequest);
TAVIK_JSON_EXTERN_WRITTEN(tavik::server::agent::ChatInputBody);
TAVIK_JSON_EXTERN(tavik::server::agent::SteeringReply);
