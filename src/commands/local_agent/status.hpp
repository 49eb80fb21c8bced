#pragma once
// "local_agent_status": the three local agent providers as the settings
// page shows them, "codex" standing for the user's ChatGPT subscription.

#include <expected>
#include <string>

#include "local_agent/provider_status.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::local_agent {

// "subscription_images" is always false here.
runtime::Task<std::expected<::tavik::local_agent::LocalAgentStatus, std::string>> local_agent_status(
    platform::AppHandle* app);

}  // namespace tavik::commands::local_agent
