#include "mcp_connector/sign_in_flow.hpp"

#include <mutex>

#include "mcp_connector/account_info.hpp"
#include "mcp_connector/account_selection.hpp"
#include "mcp_connector/connector_settings.hpp"
#include "mcp_connector/oauth_login.hpp"
#include "mcp_connector/oauth_session.hpp"
#include "mcp_connector/pending_logins.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/store.hpp"

namespace tavik::mcp_connector {
namespace {

namespace page = server::login_result_page;

constexpr std::string_view kSignInCancelled = "sign-in cancelled";

struct BrowserSignIn {
    IdentifiedAccount identified;
    page::Completion completion;
};

runtime::Task<std::expected<oauth::SignInMode, std::string>> sign_in_mode(ConnectorId connector,
                                                                          const std::optional<std::string>& key) {
    if (connector == ConnectorId::higgsfield) co_return oauth::SignInMode::prompt_login;
    if (connector != ConnectorId::magnific) co_return oauth::SignInMode::plain;
    auto accounts = co_await store::accounts_for<ConnectorCredential>(connector);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    for (const auto& entry : accounts->entries) {
        if (entry.credential.access_token.empty()) continue;
        if (oauth_session::offline_refresh(entry.credential.refresh_token)) continue;
        if (!key) {
            co_return std::unexpected(std::string(
                "Reauthenticate your existing Magnific account before adding another account. This preserves its "
                "connection while switching browser accounts."));
        }
        co_return oauth::SignInMode::plain;
    }
    co_return oauth::SignInMode::switch_account;
}

// Runway and Kling tell accounts apart only by the provider's id, so older
// accounts without one are identified before another is added.
runtime::Task<std::expected<void, std::string>> identify_saved_accounts(ConnectorId connector) {
    if (connector != ConnectorId::runway && connector != ConnectorId::kling) co_return std::expected<void, std::string>{};
    auto accounts = co_await store::accounts_for<ConnectorCredential>(connector);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    for (const auto& entry : accounts->entries) {
        if (entry.credential.access_token.empty() || entry.credential.account) continue;
        std::string entry_key = entry.key;
        auto info = co_await account_info::read_or_update(connector, std::move(entry_key), std::nullopt, false);
        if (!info) co_return std::unexpected(std::move(info.error()));
    }
    co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<BrowserSignIn, std::string>> sign_in_body(ConnectorId connector, std::string locale,
                                                                      std::optional<std::string> account_key,
                                                                      const CancelReceiver& cancel) {
    auto mode = co_await sign_in_mode(connector, account_key);
    if (!mode) co_return std::unexpected(std::move(mode.error()));
    if (cancel.cancelled()) co_return std::unexpected(std::string(kSignInCancelled));
    auto identified_before = co_await identify_saved_accounts(connector);
    if (!identified_before) co_return std::unexpected(std::move(identified_before.error()));
    if (cancel.cancelled()) co_return std::unexpected(std::string(kSignInCancelled));
    std::string url = endpoint(connector);
    if (url.empty()) co_return std::unexpected(std::string(label(connector)) + " has no MCP endpoint configured");
    std::string scope_text(scopes(connector));
    auto signed_in = co_await oauth::login_steps(std::move(url), std::move(scope_text), std::move(locale), cancel, *mode);
    if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
    if (cancel.cancelled()) co_return std::unexpected(std::string(kSignInCancelled));
    ConnectorCredential credential{signed_in->client_id,
                                   signed_in->token_endpoint,
                                   signed_in->resource,
                                   std::move(signed_in->tokens.access_token),
                                   std::move(signed_in->tokens.refresh_token),
                                   signed_in->tokens.expires_at,
                                   std::move(signed_in->tokens.account)};
    auto identified = co_await account_info::identify(connector, std::move(credential));
    if (!identified) {
        signed_in->completion.finish(page::Outcome::Failed);
        co_return std::unexpected(std::move(identified.error()));
    }
    co_return BrowserSignIn{std::move(*identified), std::move(signed_in->completion)};
}

bool end_this_login(ConnectorId connector, std::uint64_t generation) {
    std::scoped_lock guard(runtime_lock());
    return end_login(runtime_state(), connector, generation);
}

}  // namespace

runtime::Task<std::expected<ConnectorStatus, std::string>> login(platform::AppHandle* app, ConnectorId connector,
                                                                 std::optional<std::string> locale,
                                                                 std::optional<std::string> account_key) {
    if (connector == ConnectorId::dreamina) {
        co_return std::unexpected(std::string("Dreamina uses device-code login; start it with mcp_connector_login_start"));
    }
    auto begun = begin_login(connector);
    const std::uint64_t generation = begun.first;
    const CancelReceiver cancel = begun.second;
    std::string page_locale = locale.value_or("en");
    std::optional<std::string> body_key = account_key;
    auto body = co_await sign_in_body(connector, std::move(page_locale), std::move(body_key), cancel);
    if (!body) {
        end_this_login(connector, generation);
        co_return std::unexpected(std::move(body.error()));
    }
    if (cancel.cancelled()) {
        end_this_login(connector, generation);
        body->completion.finish(page::Outcome::Cancelled);
        co_return std::unexpected(std::string(kSignInCancelled));
    }
    {
        auto store_guard = co_await store::repository().lock();
        if (!end_this_login(connector, generation)) {
            body->completion.finish(page::Outcome::Cancelled);
            co_return std::unexpected(std::string(kSignInCancelled));
        }
        auto stored = co_await store::sign_in_held(connector, std::move(body->identified), std::move(account_key));
        if (!stored) {
            body->completion.finish(page::Outcome::Failed);
            co_return std::unexpected(std::move(stored.error()));
        }
        body->completion.finish(page::Outcome::Success);
    }
    forget(connector);
    auto selection = co_await account_selection::notify_accounts_changed(app, connector);
    if (!selection) co_return std::unexpected(std::move(selection.error()));
    ConnectorStatus status{selection->id,
                           std::move(selection->label),
                           selection->connected,
                           selection->setup_required,
                           std::move(selection->account),
                           std::move(selection->accounts),
                           std::move(selection->active_account),
                           std::move(selection->detail)};
    const AccountScope unscoped;
    auto listed = co_await tools(unscoped, connector);
    if (!listed) status.detail = std::move(listed.error());
    co_return status;
}

}  // namespace tavik::mcp_connector
