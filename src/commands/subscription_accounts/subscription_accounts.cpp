#include "commands/subscription_accounts/subscription_accounts.hpp"

#include <utility>

#include "ipc/bind.hpp"
#include "server/client.hpp"
#include "subscription_runtime/account_view.hpp"
#include "subscription_runtime/sign_in.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::subscription_accounts {

namespace {

namespace sr = subscription_runtime;
using ActionAnswer = sr::SubscriptionResult<nlohmann::json>;

// An account view the page can read, or the storage error.
ActionAnswer view_answer(const sr::AccountsView& view) {
    auto value = json::to_value(view);
    if (!value) return std::unexpected(sr::SubscriptionError::storage_unavailable());
    return std::move(*value);
}

}  // namespace

nlohmann::json logout_value(const sr::Cleared& cleared) {
    nlohmann::json answer = nlohmann::json::object();
    answer["accounts"] = sr::accounts_view_value(sr::AccountsView::from(cleared.snapshot));
    switch (cleared.revocation) {
    case sr::Revocation::Confirmed: answer["revocation"] = "confirmed"; break;
    case sr::Revocation::Unconfirmed: answer["revocation"] = "unconfirmed"; break;
    case sr::Revocation::LocalOnly: answer["revocation"] = "local_only"; break;
    }
    return answer;
}

std::string action_error_text(const sr::SubscriptionError& error) {
    if (error.kind == sr::SubscriptionError::Kind::Catalog &&
        error.text == sr::catalog::catalog_error_message(sr::catalog::CatalogError::NotConfigured)) {
        return "subscription_connection_not_configured";
    }
    return error.text;
}

runtime::Task<ActionAnswer> apply_action(const sr::NativeSubscription& facade, SubscriptionAccountAction action) {
    if (std::holds_alternative<action::Accounts>(action)) {
        auto view = co_await facade.accounts();
        if (!view) co_return std::unexpected(std::move(view.error()));
        co_return view_answer(*view);
    }
    if (std::holds_alternative<action::Availability>(action)) {
        auto record = co_await facade.availability();
        if (!record) co_return std::unexpected(std::move(record.error()));
        co_return std::move(*record);
    }
    if (auto* models = std::get_if<action::Models>(&action)) {
        auto listing = facade.models(std::move(models->account_key));
        auto listed = co_await std::move(listing);
        if (!listed) co_return std::unexpected(std::move(listed.error()));
        co_return sr::catalog::model_access_value(*listed);
    }
    if (auto* usage = std::get_if<action::Usage>(&action)) {
        auto reading = facade.usage(usage->account_key);
        auto read = co_await std::move(reading);
        if (!read) co_return std::unexpected(std::move(read.error()));
        co_return sr::usage_value(*read);
    }
    if (auto* sign_in = std::get_if<action::SignIn>(&action)) {
        std::string locale = sign_in->locale.value_or("en");
        auto signing_in = sr::sign_in::login_with_locale(sr::NativeSubscription(facade), std::move(sign_in->account_key),
                                                         std::move(locale), sign_in->intent_epoch);
        auto view = co_await std::move(signing_in);
        if (!view) co_return std::unexpected(std::move(view.error()));
        co_return view_answer(*view);
    }
    if (std::holds_alternative<action::CancelSignIn>(action)) {
        auto cancelled = co_await sr::sign_in::cancel(facade);
        if (!cancelled) co_return std::unexpected(std::move(cancelled.error()));
        co_return nlohmann::json();
    }
    if (auto* select = std::get_if<action::Select>(&action)) {
        auto selecting = facade.select(std::move(select->account_key), select->intent_epoch);
        auto view = co_await std::move(selecting);
        if (!view) co_return std::unexpected(std::move(view.error()));
        co_return view_answer(*view);
    }
    if (auto* disconnect = std::get_if<action::Disconnect>(&action)) {
        auto disconnecting = facade.disconnect(std::move(disconnect->account_key), disconnect->intent_epoch);
        auto cleared = co_await std::move(disconnecting);
        if (!cleared) co_return std::unexpected(std::move(cleared.error()));
        co_return logout_value(*cleared);
    }
    if (auto* remove = std::get_if<action::Remove>(&action)) {
        auto removing = facade.remove(std::move(remove->account_key), remove->intent_epoch);
        auto cleared = co_await std::move(removing);
        if (!cleared) co_return std::unexpected(std::move(cleared.error()));
        co_return logout_value(*cleared);
    }
    co_return std::unexpected(sr::SubscriptionError::storage_unavailable());  // every kind is handled above
}

runtime::Task<std::expected<nlohmann::json, std::string>> subscription_account_action(
    platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client, SubscriptionAccountAction action) {
    (void)app;
    auto capturing = sr::NativeSubscription::capture(std::move(client));
    auto facade = co_await std::move(capturing);
    if (!facade) co_return std::unexpected(facade.error().message());
    auto applying = apply_action(*facade, std::move(action));
    auto answer = co_await std::move(applying);
    if (!answer) co_return std::unexpected(action_error_text(answer.error()));
    co_return std::move(*answer);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "subscription_account_action", &subscription_account_action,
                             ipc::arg::app("app"), ipc::arg::state<server::TavikServerClient>("client"),
                             ipc::arg::json<SubscriptionAccountAction>("action"));
}

}  // namespace tavik::commands::subscription_accounts
