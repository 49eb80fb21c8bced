#pragma once
// The account list the page shows: every account the store knows with its
// e-mail address and phase, the active one, and the two store counters the
// page sends back with its next account action. An imported Codex CLI
// login the store marks connected is shown as needing a new sign-in once
// that login is gone from the machine or belongs to another account.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "subscription_runtime/credential_document.hpp"
#include "utils/json/json.hpp"

namespace tavik::subscription_runtime {

struct AccountView {
    std::string key;
    std::optional<std::string> email;
    ConnectionPhase phase = ConnectionPhase::Ready;
    friend bool operator==(const AccountView&, const AccountView&) = default;
};

struct AccountsView {
    std::uint64_t revision = 0;
    std::uint64_t intent_epoch = 0;
    std::optional<std::string> active;
    std::vector<AccountView> accounts;

    // Stored accounts first, then external ones, each by ascending key.
    static AccountsView from(StoreSnapshot snapshot);
    // `codex_login_key`: the key of the Codex CLI login present now, if any.
    static AccountsView with_external_source(AccountsView view, const StoreSnapshot& snapshot,
                                             const std::optional<std::string>& codex_login_key);
};

// The page's form: keys sorted, absent values null.
nlohmann::json accounts_view_value(const AccountsView& view);

}  // namespace tavik::subscription_runtime

namespace tavik::json {
template <>
struct Codec<subscription_runtime::ConnectionPhase> : Enum<subscription_runtime::ConnectionPhase, "ConnectionPhase"> {
    using P = subscription_runtime::ConnectionPhase;
    static constexpr auto variants = names<P>({{P::Ready, "ready"},
                                               {P::RefreshPending, "refresh_pending"},
                                               {P::ReauthenticationRequired, "reauthentication_required"},
                                               {P::SignedOut, "signed_out"}});
};
template <>
struct Codec<subscription_runtime::AccountView> : Record<subscription_runtime::AccountView, "AccountView"> {
    using T = subscription_runtime::AccountView;
    static constexpr auto fields =
        std::tuple{field<"key">(&T::key), field<"email">(&T::email), field<"phase">(&T::phase)};
};
template <>
struct Codec<subscription_runtime::AccountsView> : Record<subscription_runtime::AccountsView, "AccountsView"> {
    using T = subscription_runtime::AccountsView;
    static constexpr auto fields = std::tuple{field<"revision">(&T::revision), field<"intent_epoch">(&T::intent_epoch),
                                              field<"active">(&T::active), field<"accounts">(&T::accounts)};
};
}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::subscription_runtime::AccountsView);

TAVIK_JSON_EXTERN(tavik::subscription_runtime::AccountView);
