#pragma once
// A chat turn run by a local agent instead of the hosted one. The session's
// provider is registered for the turn (TOOL_PROVIDER for its tools, the
// active providers for everyone else), the turn is routed by provider, and
// its end reaches the page as the done event.
//
// A Claude Code turn: the server prepares it, the turn opens its loopback
// MCP endpoint, resumes the session's Claude conversation or seeds a fresh
// one with the chat's earlier turns, runs Claude Code, goes on while the
// server's end-of-turn hold hands back messages, and is recorded on the
// server. The endpoint and the Claude Code driver reach the runner through
// `ClaudeDrivers`, so the runner's own rules can be checked on their own.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_agent/local_provider.hpp"
#include "local_agent/runtime_state.hpp"
#include "local_agent/runtime_tool.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_chat.hpp"
#include "server/local_runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::local_agent {

// What one Claude Code run is handed.
struct ClaudeRunInput {
    std::filesystem::path program;
    std::filesystem::path folder;
    std::string system_prompt;
    std::string message;
    std::vector<server::local_runtime::LocalRuntimeImage> images;
    std::string mcp_url;
    std::optional<std::string> resume;
    std::optional<std::string> model;
    std::optional<std::string> effort;
};

// How the turn's loopback MCP endpoint is opened.
struct TurnOpening {
    platform::AppHandle* app = nullptr;
    std::optional<std::string> message_id;  // the turn's agent message id (card ids)
    std::vector<LocalRuntimeTool> tools;
    std::size_t paging = 12000;  // bytes of a result page; 0: no paging
    std::optional<std::string> tool_result_note;
    server::local_runtime::BridgeHandlers handlers;
    std::shared_ptr<state::app::AppState> state;
    int leave_cards_open = 0;  // 0: a card's call waits for its answer
};

// The turn's open endpoint, open until `end_turn` or its drop.
class OpenTurnEndpoint {
public:
    virtual ~OpenTurnEndpoint() = default;
    virtual std::string url() const = 0;
    // The calls recorded so far, in order.
    virtual std::vector<nlohmann::json> recorded_calls() const = 0;
    // Closes the endpoint; the calls of the whole turn.
    virtual std::vector<nlohmann::json> end_turn() = 0;
};

struct ClaudeDrivers {
    // Binds the process's loopback server on first use; its bind error text
    // ("mcp bind: …") otherwise.
    std::function<std::expected<std::unique_ptr<OpenTurnEndpoint>, std::string>(TurnOpening opening)> open_turn;
    // One Claude Code run: the outcome, or the error text of a run that did
    // not get going or broke off.
    std::function<runtime::Task<std::expected<TurnOutcome, std::string>>(platform::AppHandle* app, ClaudeRunInput run)>
        run;
};

// The endpoint and driver of this build (runtime_drivers.cpp).
ClaudeDrivers claude_drivers();

// The given tools followed by the connector tools a local agent is offered
// (the model broker's and the one explore tool) when any connector is
// connected, each only when no tool of its name is in the list yet.
runtime::Task<std::vector<LocalRuntimeTool>> with_connector_tools(std::vector<LocalRuntimeTool> tools,
                                                                  platform::AppHandle* app);

// The turn itself; `request` has a session id.
runtime::Task<std::expected<TurnOutcome, server::ServerError>> run_inner(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    LocalProvider provider, server::agent::AgentChatStreamRequest request);
runtime::Task<std::expected<TurnOutcome, server::ServerError>> run_inner_with(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    LocalProvider provider, server::agent::AgentChatStreamRequest request, ClaudeDrivers drivers);

// The not-built text of a part of the drivers this build leaves out.
std::string local_drivers_not_built(std::string_view what);

// The entry the chat stream awaits: fails with "local turn needs a session"
// (and no done event) without a session id; otherwise ends the chat with
// the done event and gives the turn's failure text as its own.
runtime::Task<std::expected<void, server::ServerError>> run_local_turn(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    LocalProvider provider, server::agent::AgentChatStreamRequest request);
runtime::Task<std::expected<void, server::ServerError>> run_local_turn_with(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    LocalProvider provider, server::agent::AgentChatStreamRequest request, ClaudeDrivers drivers);

}  // namespace tavik::local_agent
