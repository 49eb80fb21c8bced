#include "server/agent_chat.hpp"
#include "utils/json/value.hpp"

#include "platform/invoke_bridge.hpp"
#include "agent/tools/video_time.hpp"
#include "server/kept_previews.hpp"

namespace tavik::server::agent {

namespace {

std::optional<BorrowedText> borrowed_request_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return BorrowedText{*text};
}

}  // namespace

json::Result<AgentChatStreamRequest> AgentChatStreamRequest::from_value(const nlohmann::json& value) {
    return json::from_value<AgentChatStreamRequest>(value);
}

std::string AgentChatStreamRequest::locale_or_default() const { return locale.value_or("en"); }

ChatInputBody ChatInputBody::from_request(const AgentChatStreamRequest& request) {
    ChatInputBody body;
    body.message = BorrowedText{request.message};
    body.assistant_message_id = borrowed_request_text(request.assistant_message_id);
    body.hidden = request.hidden;
    body.input_pull = request.input_pull;
    body.project_id = borrowed_request_text(request.project_id);
    body.session_id = borrowed_request_text(request.session_id);
    body.context = request.context;
    if (request.client_tools) body.client_tools = BorrowedList<std::string>{*request.client_tools};
    body.client_tool_definitions = BorrowedList<mcp_connector::ConnectorTool>{request.client_tool_definitions};
    body.locale = borrowed_request_text(request.locale);
    body.agent_mode = borrowed_request_text(request.agent_mode);
    body.model = borrowed_request_text(request.model);
    body.effort = borrowed_request_text(request.effort);
    body.compaction_strength = borrowed_request_text(request.compaction_strength);
    body.context_window_reporting = request.context_window_reporting;
    body.background_jobs = request.background_jobs;
    body.video_timecodes = BorrowedList<std::string>{commands::agent_tools::video_time::field_keys()};
    body.attachments = BorrowedList<AgentAttachmentBody>{request.attachments};
    return body;
}

json::Result<std::string> ChatInputBody::to_text() const { return json::to_text(*this); }

json::Result<nlohmann::json> ChatInputBody::to_value() const { return json::to_value(*this); }

json::Result<void> ChatInputBody::write_into(nlohmann::json& out) const {
    auto members = to_value();
    if (!members) return std::unexpected(std::move(members.error()));
    if (!out.is_object()) out = nlohmann::json::object();
    for (auto& [key, value] : members->items()) out[key] = std::move(value);
    return {};
}

json::Result<std::string> ChatInputBody::to_flattened_text() const {
    auto text = to_text();
    if (!text) return text;
    // The object form always opens with "{" and closes with "}".
    return text->substr(1, text->size() - 2);
}

std::expected<void, ServerError> accept_ok(const HttpResponse& response) {
    if (response.status == 401 || response.status == 403) return std::unexpected(ServerError::unauthorized());
    if (response.status != 200) return std::unexpected(bad_status(response));
    return {};
}

std::expected<std::string, ServerError> embed_local_preview_images(std::string result) {
    auto value = nlohmann::json::parse(result, nullptr, false);
    if (!value.is_object()) return result;
    const auto frames = value.find("frames");
    if (frames == value.end() || !frames->is_array()) return result;
    bool changed = false;
    for (auto& frame : *frames) {
        if (!frame.is_object()) continue;
        const auto id = frame.find("local_image_id");
        if (id == frame.end() || !id->is_string()) continue;
        const std::string name = id->get<std::string>();
        auto bytes = kept_previews::take_preview_png(name);
        if (!bytes) return std::unexpected(ServerError::serialization("preview image is no longer available: " + name));
        frame.erase("local_image_id");
        frame["data_b64"] = platform::bridge::base64_encode(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        changed = true;
    }
    if (!changed) return result;
    auto text = json::to_text(value);
    if (!text) return std::unexpected(ServerError::from_json(text.error()));
    return std::move(*text);
}

}  // namespace tavik::server::agent

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::agent::AgentChatStreamRequest);
TAVIK_JSON_INSTANTIATE_WRITTEN(tavik::server::agent::ChatInputBody);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::SteeringReply);
