#pragma once
// Reading what an MCP server answers: the JSON-RPC reply out of a response
// body (plain JSON, a batch, or a Server-Sent Events stream that may carry
// progress notifications before the reply), the reply's result or error,
// and a tool result flattened for the page and the agents. Shared by both
// transports; no I/O here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp_connector/mcp_error.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::mcp_connector {

// The outcome of one tools/call. A tool that reports failure is a call that
// succeeded with is_error set.
struct ToolReply {
    std::string text;
    std::optional<nlohmann::json> structured;  // a present null stays present
    bool is_error = false;

    bool operator==(const ToolReply&) const = default;
};

// The reply whose "id" is the JSON non-negative integer `id`. A content type
// beginning with "text/event-stream" (case-sensitive) is read as an event
// stream; anything else as one JSON message or a batch array.
std::expected<nlohmann::json, McpError> parse_reply(std::string_view content_type, std::string_view body,
                                                    std::uint64_t id);

// A found reply's "result" (null when it has none), or `McpError::rpc`
// "{method}: {message}" when it carries "error".
std::expected<nlohmann::json, McpError> reply_result(std::string_view method, const nlohmann::json& reply);

// The tool result's content as lines: texts, "[{mime} content omitted]" for
// pictures and sound, resource link URIs, then the structured content's
// compact JSON.
std::string content_text(const nlohmann::json& result);

// A tools/call result as the reply the page receives.
ToolReply tool_reply(const nlohmann::json& result);

}  // namespace tavik::mcp_connector

template <>
struct tavik::json::Codec<tavik::mcp_connector::ToolReply>
    : tavik::json::Record<tavik::mcp_connector::ToolReply, "ToolReply"> {
    using T = tavik::mcp_connector::ToolReply;
    static constexpr auto fields = std::tuple{
        field<"text">(&T::text),
        field<"is_error">(&T::is_error),
        field<"structured">(&T::structured),
    };
};

TAVIK_JSON_EXTERN(tavik::mcp_connector::ToolReply);
