#pragma once
// A chat turn of a codex session runs on the user's ChatGPT subscription,
// through the local agent setup (with its own steering, loopback turn and
// record). That setup is not part of this build: the turn ends with the
// not-built text of "Local agent setup".

#include <expected>
#include <memory>
#include <string>

#include "local_agent/local_provider.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_chat.hpp"
#include "server/server_error.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::subscription_runtime {
class NativeSubscription;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::local_agent::subscription {

// "a subscription turn is not available yet: Local agent setup is not
// built".
std::string setup_not_built_text();

runtime::Task<std::expected<TurnOutcome, server::ServerError>> run(
    server::agent::AgentChatStreamRequest request, const subscription_runtime::NativeSubscription& native,
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state);

}  // namespace tavik::local_agent::subscription
