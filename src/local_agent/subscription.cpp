#include "local_agent/subscription.hpp"

namespace tavik::local_agent::subscription {

std::string setup_not_built_text() {
    return "a subscription turn is not available yet: Local agent setup is not built";
}

runtime::Task<std::expected<TurnOutcome, server::ServerError>> run(
    server::agent::AgentChatStreamRequest, const subscription_runtime::NativeSubscription&, platform::AppHandle*,
    std::shared_ptr<state::app::AppState>) {
    co_return std::unexpected(server::ServerError::io(setup_not_built_text()));
}

}  // namespace tavik::local_agent::subscription
