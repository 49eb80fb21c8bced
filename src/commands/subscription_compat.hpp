#pragma once
// The subscription account's models in the flat record the local agent's
// model list shows, one per catalogue entry in the catalogue's order. The
// provider-side fields (provider, its model name, billing, vision) stay in
// the catalogue.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_agent/provider_status.hpp"
#include "runtime/runtime.hpp"
#include "subscription_runtime/native_subscription.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::subscription_runtime::catalog {
struct ModelAccess;
}

namespace tavik::commands::subscription_compat {

nlohmann::json models(std::vector<subscription_runtime::catalog::ModelAccess> models);

// The subscription facade of the product-server account signed in now, or
// the display text of why there is none.
runtime::Task<std::expected<subscription_runtime::NativeSubscription, std::string>> owner(platform::AppHandle* app);

// The three providers as the local agent settings show them: "codex" from
// the subscription (server configuration and the store's active account),
// then "claude" and "gemini" from detection.
runtime::Task<std::expected<std::vector<::tavik::local_agent::ProviderStatus>, std::string>> status(platform::AppHandle* app);

// The "codex" entry of an availability record and an accounts view.
::tavik::local_agent::ProviderStatus codex_status(const nlohmann::json& availability,
                                         const subscription_runtime::AccountsView& accounts);

}  // namespace tavik::commands::subscription_compat
