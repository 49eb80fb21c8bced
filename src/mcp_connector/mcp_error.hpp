#pragma once
// The failure of an MCP operation, over either transport. The connector
// sessions react to the kind (a 401 refreshes the token, a 404 on a held
// session opens a fresh one); `describe` words it for users and agents.

#include <string>
#include <utility>

namespace tavik::mcp_connector {

struct McpError {
    enum class Kind {
        unauthorized,     // the endpoint answered HTTP 401
        session_expired,  // HTTP 404 while holding a session id
        failed,           // transport, status, body or a missing reply
        rpc,              // the JSON-RPC reply carried "error"
    };
    Kind kind = Kind::failed;
    std::string message;  // empty for the first two kinds

    static McpError unauthorized() { return {Kind::unauthorized, {}}; }
    static McpError session_expired() { return {Kind::session_expired, {}}; }
    static McpError failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static McpError rpc(std::string text) { return {Kind::rpc, std::move(text)}; }

    bool operator==(const McpError&) const = default;
};

}  // namespace tavik::mcp_connector
