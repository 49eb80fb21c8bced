#include "commands/zervq_pipeline/json_response.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::zervq_pipeline {

std::string status_message(long status, const std::string& body) {
    // Cut after 500 characters, never inside one.
    const std::string text = utils::lossy_utf8(body);
    return "Zerv-Q HTTP " + std::to_string(status) + ": " + text.substr(0, utils::utf8_offset(text, 500));
}

std::expected<nlohmann::json, std::string> json_response(PipelineRequest prepared) {
    std::string body;
    bool over_limit = false;
    prepared.request.body_sink = [&](std::string_view chunk) {
        if (chunk.size() > kMaxResponseBytes - body.size()) {
            over_limit = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto response = prepared.client.send(prepared.request);
    if (over_limit) return std::unexpected(std::string("Zerv-Q response exceeds the size limit"));
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299) return std::unexpected(status_message(response->status, body));
    return parse_json_text(body);
}

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text) {
    // The record reader's parser: a depth limit, and messages with line and column.
    auto value = json::parse_value(text);
    if (!value) return std::unexpected(value.error().to_string());
    return std::move(*value);
}

}  // namespace tavik::commands::zervq_pipeline
