#pragma once
// A chat turn answered by an agent the user started from the command-line
// client: the turn is prepared with the product server, its loopback MCP
// endpoint and briefing are handed to the waiting command-line session, and
// the turn waits (in 250 ms slices, watching the turn's cancel flag) for
// that session to end it; the tool calls it made are recorded on the
// server.
//
// The control endpoint lives above this layer; it reaches the turn through
// an ExternalPort.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_chat.hpp"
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

namespace external {
// What a command-line session is told at the start of a turn: how the app
// works with its agent (the server turn's system prompt) and the project as
// it is now (the server turn's message).
std::string briefing(std::string_view system_prompt, std::string_view context);
}  // namespace external

// What the command-line session is handed for the turn.
struct ExternalRoute {
    std::string endpoint;  // the turn's loopback MCP address
    std::string briefing;
};

// The command-line session registry, as the turn uses it. `attach` answers
// the channel of the session's closing text, none when no session waits;
// `refuse` is empty without a registry.
struct ExternalPort {
    std::function<std::optional<runtime::OneShotReceiver<std::string>>(
        const std::string& cli_session_id, const ExternalRoute& route, const std::string& chat_session_id)>
        attach;
    std::function<void(const std::string& cli_session_id)> stopped;
    std::function<void(const std::string& cli_session_id, const std::string& text)> refuse;
};

// Waits for the session's answer in slices; a cancel of the current turn
// calls `on_cancel` and gives the empty answer, as does a closed channel.
runtime::Task<std::string> wait_for_external_answer(runtime::OneShotReceiver<std::string> answer,
                                                    std::function<void()> on_cancel,
                                                    std::chrono::milliseconds slice = std::chrono::milliseconds(250));

runtime::Task<std::expected<void, server::ServerError>> drive(platform::AppHandle* app,
                                                              const server::TavikServerClient& client,
                                                              std::shared_ptr<state::app::AppState> state,
                                                              std::string cli_session_id,
                                                              server::agent::AgentChatStreamRequest request,
                                                              const ExternalPort& port);

// `drive`, then the done event; a failure is also passed to the waiting
// session through `refuse`.
runtime::Task<std::expected<void, server::ServerError>> run_external_turn(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    std::string cli_session_id, server::agent::AgentChatStreamRequest request, ExternalPort port);

}  // namespace tavik::local_agent
