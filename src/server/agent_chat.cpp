#include "server/agent_chat.hpp"
#include "utils/json/value.hpp"

#include "platform/invoke_bridge.hpp"
#include "server/kept_previews.hpp"

namespace tavik::server::agent {

AgentChatStreamRequest AgentChatStreamRequest::from_value(nlohmann::json value) {
    AgentChatStreamRequest request;
    if (!value.is_object()) return request;
    if (const auto it = value.find("locale"); it != value.end() && it->is_string()) {
        request.locale = it->get<std::string>();
    }
    request.fields = std::move(value);
    return request;
}

std::string AgentChatStreamRequest::locale_or_default() const { return locale.value_or("en"); }

ChatInputBody ChatInputBody::from_request(const AgentChatStreamRequest& request) {
    ChatInputBody body;
    if (request.fields.is_object()) body.object = request.fields;
    return body;
}

void ChatInputBody::write_into(nlohmann::json& out) const {
    if (!out.is_object()) out = nlohmann::json::object();
    for (const auto& [key, value] : object.items()) out[key] = value;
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
TAVIK_JSON_INSTANTIATE(tavik::server::agent::SteeringReply);
