#pragma once
// Inside the loopback MCP bridge: the registry of turns the accept loop and
// the turn handles share, and the server start that binds it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "local_agent/mcp.hpp"

namespace tavik::local_agent::mcp {

struct McpBridge::Registry {
    std::mutex mutex;
    std::map<std::string, SharedState, std::less<>> turns;  // token → state
    // The agent message a turn belongs to: message id → token, so the page's
    // ids find their turn while the tokens stay unknown to them.
    std::multimap<std::string, std::string, std::less<>> tokens_by_message;
    std::uint16_t port = 0;
    // Request handlers still running, counted under `mutex`; the quit
    // waits on `requests_done` for them.
    std::size_t requests_in_flight = 0;
    std::condition_variable requests_done;
    // Stops the accept loop; set once the server listens.
    std::function<void()> stop_server;
};

// Binds 127.0.0.1:0 and starts the accept thread "tavik-local-mcp" serving
// `registry`; gives the port, or "mcp bind: …" / "mcp thread: …".
std::expected<std::uint16_t, std::string> start_mcp_server(std::shared_ptr<McpBridge::Registry> registry);

// True once the quit has stopped the bridge: calls still running leave the
// application alone.
bool bridge_shut_down();

// A fresh turn token: 128 random bits as 32 lower-case hex digits.
std::string new_turn_token();

}  // namespace tavik::local_agent::mcp
