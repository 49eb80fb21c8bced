#pragma once
// A chat turn run by a local command-line agent: the session's provider is
// registered in the active providers for the turn, the turn's tools see it
// as TOOL_PROVIDER, and the turn's end reaches the page as its done event.
//
// The drivers themselves (`run_inner`) are not part of this build yet: a
// local turn ends with their not-built error.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local_agent/local_provider.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_local.hpp"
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

// The provider of the local turn a task runs, while its tools execute.
inline const runtime::TaskLocal<LocalProvider> TOOL_PROVIDER{};

// "local:<provider>" or "local:<provider>:<model>" with one of claude,
// codex, gemini; none for anything else.
std::optional<LocalProvider> parse_model_id(std::string_view model);

// What a driver run answers: an error text for the done event, or none.
struct LocalTurnOutcome {
    std::optional<std::string> error;
};

// One driver run; emits its own chunks.
runtime::Task<std::expected<LocalTurnOutcome, server::ServerError>> run_inner(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    LocalProvider provider, server::agent::AgentChatStreamRequest request);

// The not-built text a local turn ends with until the drivers are built.
std::string local_drivers_not_built(std::string_view what);

runtime::Task<std::expected<void, server::ServerError>> run_local_turn(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    LocalProvider provider, server::agent::AgentChatStreamRequest request);

}  // namespace tavik::local_agent
