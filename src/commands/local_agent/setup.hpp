#pragma once
// The local agent setup commands of the settings page: installing the
// managed runtime, signing the agents in and out, and their model lists.
// Each answers plain English error texts; nothing is retried and no other
// provider is tried instead.

#include <expected>
#include <optional>
#include <string>

#include "ipc/answer.hpp"
#include "local_agent/local_provider.hpp"
#include "local_agent/login.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::local_agent {

using ::tavik::local_agent::LocalAgentLoginResult;
using ::tavik::local_agent::LocalProvider;

inline constexpr std::string_view kInstallProgressEvent = "local-agent-install-progress";

// Null once the provider's managed runtime is in place (codex: at once,
// nothing installed); progress goes to every window as
// "local-agent-install-progress".
runtime::Task<std::expected<void, std::string>> local_agent_install(platform::AppHandle* app, LocalProvider provider);

// claude: Claude Code's own sign-in against the app's profile; codex: the
// subscription's browser sign-in (`locale` "en" when absent).
runtime::Task<std::expected<LocalAgentLoginResult, std::string>> local_agent_login(platform::AppHandle* app,
                                                                                   LocalProvider provider,
                                                                                   std::optional<std::string> locale);
runtime::Task<std::expected<void, std::string>> local_agent_cancel_login(platform::AppHandle* app,
                                                                         LocalProvider provider);
runtime::Task<std::expected<LocalAgentLoginResult, std::string>> local_agent_logout(platform::AppHandle* app,
                                                                                    LocalProvider provider);
// No sign-in here waits for a typed code: always refused.
runtime::Task<std::expected<void, std::string>> local_agent_submit_code(std::string code);

// Claude Code's list as the program reports it, or the subscription
// account's catalogue (empty without an active account).
runtime::Task<std::expected<ipc::JsonText, std::string>> local_agent_models(platform::AppHandle* app,
                                                                            LocalProvider provider);

}  // namespace tavik::commands::local_agent
