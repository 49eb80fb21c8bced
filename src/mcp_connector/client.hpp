#pragma once
// The client side of MCP over streamable HTTP: JSON-RPC 2.0 posted to one
// provider endpoint with the account's OAuth access token as the bearer.
// It opens sessions, lists tools and calls them; it neither chooses
// endpoints, holds credentials, refreshes tokens nor retries — the
// connector sessions decide what a 401 or an ended session means.
//
// Every exchange is one POST whose answer is read whole (plain JSON or an
// event stream) before the reply is looked for, bounded to
// `kMaxReplyBytes` while it arrives so that a server cannot make us hold
// an unbounded body, and limited to 600 s from connecting to the last byte
// so that a slow generation tool still fits but nothing hangs forever.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "mcp_connector/client_reply.hpp"
#include "mcp_connector/mcp_error.hpp"
#include "runtime/runtime.hpp"
#include "server/http_client.hpp"
#include "utils/json/value.hpp"

namespace tavik::mcp_connector {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kClientName = "tavik";
inline constexpr std::string_view kClientVersion = "0.80.0";
// The user agent of every connector HTTP client (MCP and OAuth).
inline constexpr std::string_view kConnectorUserAgent = "Tavik/0.80.0";
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;
inline constexpr std::chrono::seconds kExchangeLimit{600};
// A server that keeps handing out cursors is cut off here rather than
// listed forever.
inline constexpr std::size_t kMaxToolPages = 1000;

// The one HTTP client all connector sessions share, so that connections to
// a host are reused; built once. When it cannot be built with its time
// limit every request fails with the reason rather than running unbounded.
const std::expected<server::HttpClient, std::string>& mcp_http_client();

class McpHttp {
public:
    // `client` defaults to the shared one; tests hand in their own (a CA).
    McpHttp(std::string endpoint, std::string access_token, std::optional<std::string> session_id,
            const server::HttpClient* client = nullptr);

    // The handshake: "initialize", then "notifications/initialized" whose
    // outcome is ignored. Gives the server's initialize result.
    runtime::Task<std::expected<nlohmann::json, McpError>> initialize();
    // Every tool description the server lists, in its order, across pages;
    // stops at a cursor the server already gave or after kMaxToolPages.
    runtime::Task<std::expected<std::vector<nlohmann::json>, McpError>> list_tools();
    runtime::Task<std::expected<ToolReply, McpError>> call_tool_full(std::string name, nlohmann::json arguments);
    // One request; its "result", or null when the reply has none.
    runtime::Task<std::expected<nlohmann::json, McpError>> rpc(std::string method, nlohmann::json params);
    runtime::Task<void> notify(std::string method, nlohmann::json params);

    // The session id the server gave last (kept for a later client of the
    // same account).
    const std::optional<std::string>& session_id() const { return session_id_; }
    // The bearer this client sends.
    const std::string& access_token() const { return access_token_; }

private:
    struct Answer {
        long status = 0;
        std::string content_type;
        std::string body;
    };
    // One POST of one message; blocking, run on the blocking pool.
    std::expected<Answer, McpError> post(const nlohmann::json& message);

    std::string endpoint_;
    std::string access_token_;
    std::optional<std::string> session_id_;
    std::uint64_t next_id_ = 1;
    const server::HttpClient* client_;
};

}  // namespace tavik::mcp_connector
