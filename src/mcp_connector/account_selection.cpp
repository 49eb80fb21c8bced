#include "mcp_connector/account_selection.hpp"

#include <functional>

#include "mcp_connector/dreamina_login.hpp"

#include "mcp_connector/pending_logins.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/store.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::mcp_connector::ConnectorSelection);

namespace tavik::mcp_connector {

ConnectorSelection selection_of(ConnectorStatus status, std::uint64_t revision) {
    return ConnectorSelection{status.id,
                              std::move(status.label),
                              status.connected,
                              status.setup_required,
                              std::move(status.account),
                              std::move(status.accounts),
                              std::move(status.active_account),
                              std::move(status.detail),
                              revision};
}

namespace {

// Dreamina's accounts are profiles, kept in the same document form.
runtime::Task<std::expected<void, std::string>> change_dreamina_account(std::string key, bool removing) {
    dreamina_accounts::cancel();
    std::function<std::expected<bool, std::string>(DreaminaAccounts&)> change =
        [&key, removing](DreaminaAccounts& accounts) -> std::expected<bool, std::string> {
        if (removing) {
            const SavedAccount<ProfileCredential>* entry = accounts.find(key);
            if (entry != nullptr && CredentialKind<ProfileCredential>::connected(entry->credential)) {
                return std::unexpected(std::string("disconnect this account before removing it"));
            }
        }
        auto done = removing ? accounts.remove(key) : accounts.select(key);
        if (!done) return std::unexpected(std::move(done.error()));
        return true;
    };
    auto changed = co_await store::update_accounts<ProfileCredential, bool>(ConnectorId::dreamina, std::move(change));
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    forget(ConnectorId::dreamina);
    co_return std::expected<void, std::string>();
}

}  // namespace

runtime::Task<std::expected<void, std::string>> select_account(ConnectorId connector, std::string key) {
    if (connector == ConnectorId::dreamina) co_return co_await change_dreamina_account(std::move(key), false);
    cancel_login(connector);
    auto selected = co_await store::select(connector, std::move(key));
    if (!selected) co_return selected;
    forget(connector);
    co_return selected;
}

runtime::Task<std::expected<void, std::string>> remove_account(ConnectorId connector, std::string key) {
    if (connector == ConnectorId::dreamina) co_return co_await change_dreamina_account(std::move(key), true);
    cancel_login(connector);
    auto removed = co_await store::remove_disconnected(connector, std::move(key));
    if (!removed) co_return removed;
    forget(connector);
    co_return removed;
}

}  // namespace tavik::mcp_connector

namespace tavik::mcp_connector::account_selection {

Selection& selection() {
    static Selection state;
    return state;
}

runtime::Task<std::expected<ConnectorSelection, std::string>> emit_snapshot(platform::AppHandle* app,
                                                                            ConnectorId connector,
                                                                            std::uint64_t& revision) {
    auto status = co_await status_of(connector);
    ++revision;
    ConnectorSelection record = selection_of(std::move(status), revision);
    if (app != nullptr) {
        if (auto payload = json::to_value(record)) app->emit_all(kAccountsChangedEvent, *payload);
    }
    co_return record;
}

runtime::Task<std::expected<ConnectorSelection, std::string>> notify_accounts_changed(platform::AppHandle* app,
                                                                                      ConnectorId connector) {
    Selection& state = selection();
    auto guard = co_await state.lock.lock();
    co_return co_await emit_snapshot(app, connector, state.revision);
}

}  // namespace tavik::mcp_connector::account_selection
