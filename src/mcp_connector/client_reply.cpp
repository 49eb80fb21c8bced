#include "mcp_connector/client_reply.hpp"

#include <fmt/format.h>

#include <vector>

#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::ToolReply);

namespace tavik::mcp_connector {
namespace {

std::string_view without_leading_space(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t width = utils::unicode_space_at(text, at);
        if (width == 0) break;
        at += width;
    }
    return text.substr(at);
}

// Only the "data:" lines matter; an event's data that is not JSON is skipped
// because only the absence of the reply is an error.
std::vector<nlohmann::json> event_stream_messages(std::string_view body) {
    std::vector<nlohmann::json> messages;
    std::string data;
    bool has_data = false;
    const auto end_event = [&] {
        if (has_data) {
            if (auto value = json::parse_value(data)) messages.push_back(std::move(*value));
        }
        data.clear();
        has_data = false;
    };
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t newline = body.find('\n', start);
        const bool last = newline == std::string_view::npos;
        std::string_view line = body.substr(start, last ? std::string_view::npos : newline - start);
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) {
            end_event();
        } else if (line.starts_with("data:")) {
            if (has_data) data.push_back('\n');
            data.append(without_leading_space(line.substr(5)));
            has_data = true;
        }
        if (last) break;
        start = newline + 1;
    }
    end_event();
    return messages;
}

bool has_id(const nlohmann::json& message, std::uint64_t id) {
    if (!message.is_object()) return false;
    const auto member = message.find("id");
    if (member == message.end()) return false;
    if (member->is_number_unsigned()) return member->get<std::uint64_t>() == id;
    if (member->is_number_integer()) {
        const auto value = member->get<std::int64_t>();
        return value >= 0 && static_cast<std::uint64_t>(value) == id;
    }
    return false;
}

}  // namespace

std::expected<nlohmann::json, McpError> parse_reply(std::string_view content_type, std::string_view body,
                                                    std::uint64_t id) {
    std::vector<nlohmann::json> messages;
    if (content_type.starts_with("text/event-stream")) {
        messages = event_stream_messages(body);
    } else {
        auto value = json::parse_value(body);
        if (!value) return std::unexpected(McpError::failed("invalid JSON reply: " + value.error().to_string()));
        if (value->is_array()) {
            for (auto& element : *value) messages.push_back(std::move(element));
        } else {
            messages.push_back(std::move(*value));
        }
    }
    for (auto& message : messages) {
        if (has_id(message, id)) return std::move(message);
    }
    return std::unexpected(McpError::failed("no reply for request in stream"));
}

std::expected<nlohmann::json, McpError> reply_result(std::string_view method, const nlohmann::json& reply) {
    if (const auto error = reply.find("error"); error != reply.end()) {
        std::string message = "error";
        if (error->is_object()) {
            const auto text = error->find("message");
            if (text != error->end() && text->is_string()) message = text->get<std::string>();
        }
        return std::unexpected(McpError::rpc(fmt::format("{}: {}", method, message)));
    }
    const auto result = reply.find("result");
    return result == reply.end() ? nlohmann::json(nullptr) : *result;
}

std::string content_text(const nlohmann::json& result) {
    if (!result.is_object()) return "";
    std::vector<std::string> lines;
    const auto string_member = [](const nlohmann::json& item, const char* name) -> const std::string* {
        const auto member = item.find(name);
        return member != item.end() && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
    };
    if (const auto content = result.find("content"); content != result.end() && content->is_array()) {
        for (const auto& item : *content) {
            if (!item.is_object()) continue;
            const std::string* type = string_member(item, "type");
            if (type == nullptr) continue;
            if (*type == "text") {
                if (const auto* text = string_member(item, "text")) lines.push_back(*text);
            } else if (*type == "image" || *type == "audio") {
                const auto* mime = string_member(item, "mimeType");
                lines.push_back(fmt::format("[{} content omitted]", mime ? std::string_view(*mime) : "binary"));
            } else if (*type == "resource_link") {
                if (const auto* uri = string_member(item, "uri")) lines.push_back(*uri);
            }
        }
    }
    if (const auto structured = result.find("structuredContent"); structured != result.end()) {
        // The application's own compact form, so numbers read as everywhere
        // else; a value it refuses (text that is not UTF-8) is still shown.
        auto text = json::to_text(*structured);
        lines.push_back(text ? std::move(*text)
                             : structured->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return utils::join(lines, "\n");
}

ToolReply tool_reply(const nlohmann::json& result) {
    ToolReply reply{.text = content_text(result)};
    if (!result.is_object()) return reply;
    const auto is_error = result.find("isError");
    reply.is_error = is_error != result.end() && is_error->is_boolean() && is_error->get<bool>();
    if (const auto structured = result.find("structuredContent"); structured != result.end()) {
        reply.structured = *structured;
    }
    return reply;
}

}  // namespace tavik::mcp_connector
