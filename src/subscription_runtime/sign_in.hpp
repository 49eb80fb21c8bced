#pragma once
// The browser sign-in that connects a subscription account, from the call
// that starts it to the account view it ends with. One sign-in runs in the
// process at a time; a second is refused, not queued. The store's intent
// epoch is advanced when it starts, so any other account action meanwhile
// (a cancel, a selection, another commit) invalidates it at its next check,
// and the product-server account is re-checked around every step.

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "subscription_runtime/account_view.hpp"
#include "subscription_runtime/native_subscription.hpp"

namespace tavik::subscription_runtime::sign_in {

// `account_key`: the stored account (or known Codex CLI login) being signed
// in again; none for a new account. `intent_epoch`: that of the account
// view the page showed.
runtime::Task<SubscriptionResult<AccountsView>> login_with_locale(NativeSubscription native,
                                                                  std::optional<std::string> account_key,
                                                                  std::string locale, std::uint64_t intent_epoch);

// Stops the sign-in this facade's product-server account started, if one
// is pending; succeeds without effect otherwise.
runtime::Task<SubscriptionResult<void>> cancel(const NativeSubscription& native);

}  // namespace tavik::subscription_runtime::sign_in
