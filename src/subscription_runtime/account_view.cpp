#include "subscription_runtime/account_view.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::AccountView);

namespace tavik::subscription_runtime {

AccountsView AccountsView::from(StoreSnapshot snapshot) {
    AccountsView view{snapshot.revision, snapshot.intent_epoch, std::move(snapshot.active), {}};
    for (ConnectionSummary& summary : snapshot.accounts) {
        view.accounts.push_back(AccountView{std::move(summary.key), std::move(summary.identity.email), summary.phase});
    }
    for (auto& [key, external] : snapshot.external) {
        view.accounts.push_back(AccountView{key, std::move(external.email),
                                            external.connected ? ConnectionPhase::Ready : ConnectionPhase::SignedOut});
    }
    return view;
}

AccountsView AccountsView::with_external_source(AccountsView view, const StoreSnapshot& snapshot,
                                                const std::optional<std::string>& codex_login_key) {
    for (AccountView& account : view.accounts) {
        auto external = snapshot.external.find(account.key);
        if (external == snapshot.external.end() || !external->second.connected) continue;
        if (!codex_login_key || *codex_login_key != account.key) account.phase = ConnectionPhase::ReauthenticationRequired;
    }
    return view;
}

nlohmann::json accounts_view_value(const AccountsView& view) {
    auto value = json::to_value(view);
    return value ? std::move(*value) : nlohmann::json::object();
}

}  // namespace tavik::subscription_runtime

TAVIK_JSON_INSTANTIATE(tavik::subscription_runtime::AccountsView);
