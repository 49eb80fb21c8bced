#pragma once
// The chat turn commands: `agent_chat_stream` runs one agent turn (hosted,
// local or under a command-line session) for the calling window,
// `agent_cancel_stream` asks a running turn to stop and
// `agent_active_turns` lists the turns of the calling window.
// The command bodies are visible only to their source.

#include <expected>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_chat_stream.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands {

// The hosted turn's stream hooks for a window: the tool-call timecode
// rewrite, and the web tools run by the agent tool executor and answered
// through the tool-result submission.
tavik::server::agent::StreamHooks hosted_stream_hooks(platform::AppHandle* app,
                                               std::shared_ptr<const tavik::server::TavikServerClient> client,
                                               std::shared_ptr<state::app::AppState> state,
                                               const tavik::server::agent::AgentChatStreamRequest& request);

// The request's client tool definitions as the turn offers them: with
// `client_tools` present, the connectors' definitions of those tools
// followed by the named built-in web tools; else as the page sent them.
void complete_client_tool_definitions(platform::AppHandle* app, tavik::server::agent::AgentChatStreamRequest& request);

// A payload with its tool call's timecode arguments converted (only a
// `tool_call` object with text `id` and `name`); anything else unchanged.
runtime::Task<std::string> payload_from_timecodes(std::shared_ptr<state::app::AppState> state, std::string payload);

Result<void> register_agent_turn_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands
