#pragma once
// "subscription_account_action": the page's one command for its
// subscription accounts. Each call captures the subscription of the
// product-server account signed in at that moment and runs one action on it.

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "commands/subscription_accounts/action.hpp"
#include "runtime/runtime.hpp"
#include "subscription_runtime/native_subscription.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::subscription_accounts {

runtime::Task<std::expected<nlohmann::json, std::string>> subscription_account_action(
    platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client, SubscriptionAccountAction action);

runtime::Task<subscription_runtime::SubscriptionResult<nlohmann::json>> apply_action(
    const subscription_runtime::NativeSubscription& facade, SubscriptionAccountAction action);

// {"accounts": the view of the new snapshot, "revocation": "confirmed",
// "unconfirmed" or "local_only"}.
nlohmann::json logout_value(const subscription_runtime::Cleared& cleared);

// The text the page receives for a failed action.
std::string action_error_text(const subscription_runtime::SubscriptionError& error);

// Binds subscription_account_action.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::subscription_accounts
