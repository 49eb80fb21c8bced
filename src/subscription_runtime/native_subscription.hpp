#pragma once
// The application's one way into the user's ChatGPT subscription. A facade
// is captured for the product-server sign-in of the moment and owns the
// credential store of that product-server account on that server; once
// that sign-in is no longer the client's current one, every operation that
// checks it fails with "authenticated account changed during request" and
// the caller captures a new facade. Nothing is kept between captures.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/server_error.hpp"
#include "subscription_runtime/account_view.hpp"
#include "subscription_runtime/auth_callback.hpp"
#include "subscription_runtime/catalog.hpp"
#include "subscription_runtime/account_usage.hpp"
#include "subscription_runtime/inference_account.hpp"
#include "subscription_runtime/inference_error.hpp"
#include "subscription_runtime/runtime.hpp"

namespace tavik::subscription_runtime {

struct SubscriptionError {
    enum class Kind : std::uint8_t {
        Server,
        Runtime,
        Catalog,
        Inference,
        Listener,
        StorageUnavailable,
        SignInInProgress,
    };
    Kind kind = Kind::StorageUnavailable;
    std::string text;  // the wrapped layer's message, unchanged

    static SubscriptionError from(const server::ServerError& error) { return {Kind::Server, error.to_string()}; }
    static SubscriptionError from(const RuntimeError& error) { return {Kind::Runtime, error.message()}; }
    static SubscriptionError from(catalog::CatalogError error) {
        return {Kind::Catalog, std::string(catalog::catalog_error_message(error))};
    }
    static SubscriptionError from(const InferenceError& error) { return {Kind::Inference, error.message()}; }
    static SubscriptionError from(const ListenerError& error) { return {Kind::Listener, error.message()}; }
    static SubscriptionError storage_unavailable() {
        return {Kind::StorageUnavailable, "Subscription storage is unavailable."};
    }
    static SubscriptionError sign_in_in_progress() {
        return {Kind::SignInInProgress, "A subscription sign-in is already in progress."};
    }
    const std::string& message() const { return text; }
};

template <typename T>
using SubscriptionResult = std::expected<T, SubscriptionError>;

// Lower-case hex SHA-256 over the base address and the account id, each
// preceded by its byte length as 8 big-endian bytes: one store per
// product-server account per server.
std::string subscription_scope_digest(std::string_view base_url, std::string_view account_id);

// A usable provider credential for one account, and what it was made under.
struct AccountLease {
    catalog::ServerConfiguration configuration;
    InferenceAccount account;
    std::uint64_t intent_epoch = 0;  // unchanged from the first to the last step
    bool selected = false;           // the store's active account
};

// The models one account may use here, its credential and the intent
// epoch both were obtained under.
struct AuthorizedCatalog {
    catalog::AccountCatalog catalog;
    InferenceAccount account;
    std::uint64_t intent_epoch = 0;
};

class NativeSubscription {
public:
    // `endpoints`: the provider settings identities are checked against;
    // the process's own unless a caller (a test) brings some.
    static runtime::Task<SubscriptionResult<NativeSubscription>> capture(
        std::shared_ptr<server::TavikServerClient> client, const ProviderEndpoints* endpoints = nullptr);

    runtime::Task<SubscriptionResult<void>> ensure_current() const;
    // {"codex_credential_enabled", "enabled", "sign_in_available",
    // "unavailable_reason"} from the server's configuration.
    runtime::Task<SubscriptionResult<nlohmann::json>> availability() const;
    runtime::Task<SubscriptionResult<AccountsView>> accounts() const;
    runtime::Task<SubscriptionResult<Cleared>> disconnect(std::string account_key, std::uint64_t intent_epoch) const;
    // Makes the account active. An imported Codex CLI account is selected
    // only while the login on disk is still that account. The selection
    // stays stored even when the second currency check fails.
    runtime::Task<SubscriptionResult<AccountsView>> select(std::string account_key, std::uint64_t intent_epoch) const;
    // The credential of a stored account (refreshed when due) or of the
    // imported Codex CLI login, checked against the server configuration.
    runtime::Task<SubscriptionResult<AccountLease>> account_connection(const std::string& account_key) const;
    // Only for the store's active account: the server's models bound to what
    // the provider lists for the account (for an imported Codex CLI login,
    // the catalogue the server publishes for it, when enabled).
    runtime::Task<SubscriptionResult<AuthorizedCatalog>> authorized_catalog(std::string account_key) const;
    runtime::Task<SubscriptionResult<std::vector<catalog::ModelAccess>>> models(std::string account_key) const;
    // The account's usage windows, kept only while its lease still holds.
    runtime::Task<SubscriptionResult<AccountUsage>> usage(const std::string& account_key) const;
    // Removes the account's entry (disconnect keeps it, signed out).
    runtime::Task<SubscriptionResult<Cleared>> remove(std::string account_key, std::uint64_t intent_epoch) const;

    const server::AccountBearer& bearer() const { return bearer_; }
    const SubscriptionRuntime& runtime() const { return *runtime_; }
    const std::string& owner_key() const { return owner_key_; }
    const std::shared_ptr<server::TavikServerClient>& client() const { return client_; }
    const ProviderEndpoints& endpoints() const;

    // An empty facade (the run time needs one); never handed out.
    NativeSubscription() = default;

private:
    server::AccountBearer bearer_;
    std::optional<SubscriptionRuntime> runtime_;
    std::string owner_key_;
    std::shared_ptr<server::TavikServerClient> client_;
    const ProviderEndpoints* endpoints_ = nullptr;
};

// The availability record of a configuration, or the catalogue error that
// makes the app's own client unusable while it is needed.
std::expected<nlohmann::json, catalog::CatalogError> availability_of(const catalog::ServerConfiguration& configuration);

}  // namespace tavik::subscription_runtime
