#include "commands/local_agent/status.hpp"

#include "commands/subscription_compat.hpp"

namespace tavik::commands::local_agent {

runtime::Task<std::expected<::tavik::local_agent::LocalAgentStatus, std::string>> local_agent_status(
    platform::AppHandle* app) {
    auto providers = co_await subscription_compat::status(app);
    if (!providers) co_return std::unexpected(std::move(providers.error()));
    co_return ::tavik::local_agent::LocalAgentStatus{std::move(*providers), false};
}

}  // namespace tavik::commands::local_agent
