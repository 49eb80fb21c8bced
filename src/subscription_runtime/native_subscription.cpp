#include "subscription_runtime/native_subscription.hpp"

#include <utility>

#include "platform/app_config.hpp"
#include "server/subscription_runtime.hpp"
#include "subscription_runtime/account_models.hpp"
#include "subscription_runtime/codex_credential.hpp"
#include "subscription_runtime/inference.hpp"
#include "subscription_runtime/unix_clock.hpp"
#include "utils/hash.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::subscription_runtime {

namespace {

void append_length_prefixed(std::string& out, std::string_view bytes) {
    const std::uint64_t size = bytes.size();
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
    out.append(bytes);
}

std::unexpected<SubscriptionError> subscription_failure(SubscriptionError error) {
    return std::unexpected(std::move(error));
}

}  // namespace

std::string subscription_scope_digest(std::string_view base_url, std::string_view account_id) {
    std::string input;
    append_length_prefixed(input, base_url);
    append_length_prefixed(input, account_id);
    return utils::sha256_hex(input);
}

const ProviderEndpoints& NativeSubscription::endpoints() const {
    return endpoints_ != nullptr ? *endpoints_ : provider_endpoints();
}

runtime::Task<SubscriptionResult<NativeSubscription>> NativeSubscription::capture(
    std::shared_ptr<server::TavikServerClient> client, const ProviderEndpoints* endpoints) {
    if (!client) co_return subscription_failure(SubscriptionError::from(server::ServerError::not_authenticated()));
    auto capturing = client->capture_account_bearer("en");
    auto bearer = co_await std::move(capturing);
    if (!bearer) co_return subscription_failure(SubscriptionError::from(bearer.error()));

    const std::string digest = subscription_scope_digest(bearer->base_url, bearer->user_id);
    auto config = utils::config_dir();
    if (!config) co_return subscription_failure(SubscriptionError::storage_unavailable());
    const std::string identifier(app_handlers::app_config().identifier);
    CredentialStore store{*config / "subscriptions" / digest, identifier, endpoints};
    auto made = SubscriptionRuntime::create(std::move(store));
    if (!made) co_return subscription_failure(SubscriptionError::from(RuntimeError::from(made.error())));

    NativeSubscription facade;
    facade.bearer_ = std::move(*bearer);
    facade.runtime_.emplace(std::move(*made));
    facade.owner_key_ = identifier + ":" + digest;
    facade.client_ = std::move(client);
    facade.endpoints_ = endpoints;
    auto current = co_await facade.ensure_current();
    if (!current) co_return subscription_failure(std::move(current.error()));
    co_return facade;
}

runtime::Task<SubscriptionResult<void>> NativeSubscription::ensure_current() const {
    bool current = false;
    if (client_) current = co_await client_->account_bearer_is_current(bearer_);
    if (!current) co_return subscription_failure(SubscriptionError::from(server::ServerError::auth_session_changed()));
    co_return SubscriptionResult<void>{};
}

std::expected<nlohmann::json, catalog::CatalogError> availability_of(const catalog::ServerConfiguration& configuration) {
    // Only a server that relies on the app's own client needs it usable.
    if (configuration.enabled && !configuration.codex_credential_enabled) {
        auto own = configuration.client();
        if (!own) return std::unexpected(own.error());
    }
    const bool sign_in_available =
        configuration.enabled && (configuration.codex_client().has_value() || configuration.client().has_value());
    nlohmann::json record = nlohmann::json::object();
    record["codex_credential_enabled"] = configuration.codex_credential_enabled;
    record["enabled"] = configuration.enabled;
    record["sign_in_available"] = sign_in_available;
    record["unavailable_reason"] =
        configuration.unavailable_reason ? nlohmann::json(*configuration.unavailable_reason) : nlohmann::json();
    return record;
}

runtime::Task<SubscriptionResult<nlohmann::json>> NativeSubscription::availability() const {
    auto whole = co_await server::subscription_runtime::subscription_configuration(*client_, bearer_);
    if (!whole) co_return subscription_failure(SubscriptionError::from(whole.error()));
    auto configuration = catalog::ServerConfiguration::from(*whole);
    if (!configuration) co_return subscription_failure(SubscriptionError::from(configuration.error()));
    auto record = availability_of(*configuration);
    if (!record) co_return subscription_failure(SubscriptionError::from(record.error()));
    co_return std::move(*record);
}

runtime::Task<SubscriptionResult<AccountsView>> NativeSubscription::accounts() const {
    auto before = co_await ensure_current();
    if (!before) co_return subscription_failure(std::move(before.error()));
    auto snapshot = co_await runtime_->snapshot();
    if (!snapshot) co_return subscription_failure(SubscriptionError::from(snapshot.error()));

    // A Codex CLI login that cannot be read is no login: nothing to report.
    auto discover = [endpoints = endpoints()]() -> std::optional<std::string> {
        auto credential = CodexCredential::discover(endpoints);
        if (!credential) return std::nullopt;
        return credential->key();
    };
    std::optional<std::string> codex_key;
    try {
        auto task = runtime::spawn_blocking(std::move(discover));
        codex_key = co_await std::move(task);
    } catch (...) {
        codex_key.reset();
    }
    AccountsView view = AccountsView::with_external_source(AccountsView::from(*snapshot), *snapshot, codex_key);

    auto after = co_await ensure_current();
    if (!after) co_return subscription_failure(std::move(after.error()));
    co_return view;
}

runtime::Task<SubscriptionResult<Cleared>> NativeSubscription::disconnect(std::string account_key,
                                                                          std::uint64_t intent_epoch) const {
    auto current = co_await ensure_current();
    if (!current) co_return subscription_failure(std::move(current.error()));
    auto disconnecting = runtime_->disconnect(std::move(account_key), intent_epoch);
    auto cleared = co_await std::move(disconnecting);
    if (!cleared) co_return subscription_failure(SubscriptionError::from(cleared.error()));
    co_return std::move(*cleared);
}

runtime::Task<SubscriptionResult<AccountsView>> NativeSubscription::select(std::string account_key,
                                                                         std::uint64_t intent_epoch) const {
    auto before = co_await ensure_current();
    if (!before) co_return subscription_failure(std::move(before.error()));
    auto snapshot = co_await runtime_->snapshot();
    if (!snapshot) co_return subscription_failure(SubscriptionError::from(snapshot.error()));
    if (snapshot->external.contains(account_key)) {
        auto discover = [endpoints = endpoints()]() -> std::expected<std::string, InferenceError> {
            auto credential = CodexCredential::discover(endpoints);
            if (!credential) return std::unexpected(credential.error());
            return credential->key();
        };
        std::optional<std::expected<std::string, InferenceError>> login;
        try {
            auto task = runtime::spawn_blocking(std::move(discover));
            login.emplace(co_await std::move(task));
        } catch (...) {
            login.reset();
        }
        if (!login) co_return subscription_failure(SubscriptionError::from(RuntimeError::of(RuntimeError::Kind::WorkerInterrupted)));
        if (!*login) co_return subscription_failure(SubscriptionError::from(login->error()));
        if (**login != account_key) {
            co_return subscription_failure(SubscriptionError::from(RuntimeError::of(RuntimeError::Kind::AccountChanged)));
        }
    }
    auto selecting = runtime_->select_account(std::move(account_key), intent_epoch);
    auto selected = co_await std::move(selecting);
    if (!selected) co_return subscription_failure(SubscriptionError::from(selected.error()));
    auto after = co_await ensure_current();
    if (!after) co_return subscription_failure(std::move(after.error()));
    co_return AccountsView::from(std::move(*selected));
}

runtime::Task<SubscriptionResult<Cleared>> NativeSubscription::remove(std::string account_key,
                                                                      std::uint64_t intent_epoch) const {
    auto current = co_await ensure_current();
    if (!current) co_return subscription_failure(std::move(current.error()));
    auto clearing = runtime_->clear_account(std::move(account_key), intent_epoch, true);
    auto cleared = co_await std::move(clearing);
    if (!cleared) co_return subscription_failure(SubscriptionError::from(cleared.error()));
    co_return std::move(*cleared);
}

namespace {

SubscriptionError lease_moved_on() { return SubscriptionError::from(RuntimeError::of(RuntimeError::Kind::AccountChanged)); }

// Runs blocking provider or file work off the async pool; an exception
// counts as an interrupted worker.
template <typename T, typename Work>
runtime::Task<SubscriptionResult<T>> off_async_pool(Work work) {
    // The run time hands results over through a default-made value, which
    // a credential has not: the optional is one.
    auto wrapped = [work = std::move(work)]() mutable { return std::optional<SubscriptionResult<T>>(work()); };
    std::optional<SubscriptionResult<T>> answer;
    try {
        auto task = runtime::spawn_blocking(std::move(wrapped));
        answer = co_await std::move(task);
    } catch (...) {
        answer.reset();
    }
    if (!answer) co_return subscription_failure(SubscriptionError::from(RuntimeError::of(RuntimeError::Kind::WorkerInterrupted)));
    co_return std::move(*answer);
}

// One provider read for `account` on a transport made for it, off the
// async pool: `read(transport, account)` answers the value or an
// InferenceError.
template <typename T, typename Read>
runtime::Task<SubscriptionResult<T>> provider_read(InferenceAccount account, ProviderEndpoints endpoints, Read read) {
    auto work = [account = std::move(account), endpoints = std::move(endpoints), read]() -> SubscriptionResult<T> {
        auto transport = InferenceTransport::for_account(account, endpoints);
        if (!transport) return subscription_failure(SubscriptionError::from(transport.error()));
        auto value = read(*transport, account);
        if (!value) return subscription_failure(SubscriptionError::from(value.error()));
        return std::move(*value);
    };
    auto reading = off_async_pool<T>(std::move(work));
    auto answer = co_await std::move(reading);
    co_return answer;
}

// A Codex credential checked current again after a provider read.
runtime::Task<SubscriptionResult<bool>> codex_still_current(CodexCredential credential, ProviderEndpoints endpoints) {
    auto check = [credential = std::move(credential), endpoints = std::move(endpoints)]() -> SubscriptionResult<bool> {
        auto fresh = credential.ensure_current(endpoints);
        if (!fresh) return subscription_failure(SubscriptionError::from(fresh.error()));
        return true;
    };
    auto checking = off_async_pool<bool>(std::move(check));
    auto checked = co_await std::move(checking);
    co_return checked;
}

}  // namespace

runtime::Task<SubscriptionResult<AccountLease>> NativeSubscription::account_connection(
    const std::string& account_key) const {
    auto current = co_await ensure_current();
    if (!current) co_return subscription_failure(std::move(current.error()));
    auto whole = co_await server::subscription_runtime::subscription_configuration(*client_, bearer_);
    if (!whole) co_return subscription_failure(SubscriptionError::from(whole.error()));
    auto configuration = catalog::ServerConfiguration::from(*whole);
    if (!configuration) co_return subscription_failure(SubscriptionError::from(configuration.error()));
    auto first = co_await runtime_->snapshot();
    if (!first) co_return subscription_failure(SubscriptionError::from(first.error()));

    std::optional<InferenceAccount> account;
    const auto external = first->external.find(account_key);
    if (external != first->external.end() && external->second.connected) {
        auto discover = [endpoints = endpoints(), key = account_key]() -> SubscriptionResult<CodexCredential> {
            auto credential = CodexCredential::discover(endpoints);
            if (!credential) return subscription_failure(SubscriptionError::from(credential.error()));
            if (credential->key() != key) return subscription_failure(lease_moved_on());
            return std::move(*credential);
        };
        auto discovering = off_async_pool<CodexCredential>(std::move(discover));
        auto credential = co_await std::move(discovering);
        if (!credential) co_return subscription_failure(std::move(credential.error()));
        if (!configuration->enabled || !configuration->codex_credential_enabled) {
            co_return subscription_failure(SubscriptionError::from(catalog::CatalogError::NotConfigured));
        }
        account.emplace(InferenceAccount{std::move(*credential)});
    } else {
        const ConnectionSummary* stored = nullptr;
        for (const auto& summary : first->accounts) {
            if (summary.key == account_key) {
                stored = &summary;
                break;
            }
        }
        if (stored == nullptr) co_return subscription_failure(lease_moved_on());
        auto admitted = configuration->admit_account(*stored);
        if (!admitted) co_return subscription_failure(SubscriptionError::from(admitted.error()));
        auto connecting = runtime_->connection(RefreshRequest{account_key, std::nullopt, unix_now_seconds()});
        auto connection = co_await std::move(connecting);
        if (!connection) co_return subscription_failure(SubscriptionError::from(connection.error()));
        if (!connection->identity.codex_account) {
            account.emplace(InferenceAccount{std::move(*connection)});
        } else {
            auto managed = CodexCredential::from_managed(*connection, endpoints());
            if (!managed) co_return subscription_failure(SubscriptionError::from(managed.error()));
            account.emplace(InferenceAccount{std::move(*managed)});
        }
    }

    auto again = co_await ensure_current();
    if (!again) co_return subscription_failure(std::move(again.error()));
    auto second = co_await runtime_->snapshot();
    if (!second) co_return subscription_failure(SubscriptionError::from(second.error()));
    if (second->intent_epoch != first->intent_epoch) co_return subscription_failure(lease_moved_on());
    const bool selected = first->active && *first->active == account_key;
    co_return AccountLease{std::move(*configuration), std::move(*account), first->intent_epoch, selected};
}

runtime::Task<SubscriptionResult<AccountUsage>> NativeSubscription::usage(const std::string& account_key) const {
    auto leasing = account_connection(account_key);
    auto lease = co_await std::move(leasing);
    if (!lease) co_return subscription_failure(std::move(lease.error()));
    auto reading = provider_read<AccountUsage>(lease->account, endpoints(), [](const InferenceTransport& transport,
                                                                               const InferenceAccount& account) {
        return account_usage(transport, account);
    });
    auto usage = co_await std::move(reading);
    if (!usage) co_return subscription_failure(std::move(usage.error()));
    auto current = co_await ensure_current();
    if (!current) co_return subscription_failure(std::move(current.error()));
    auto snapshot = co_await runtime_->snapshot();
    if (!snapshot) co_return subscription_failure(SubscriptionError::from(snapshot.error()));
    if (snapshot->intent_epoch != lease->intent_epoch) co_return subscription_failure(lease_moved_on());
    if (const auto* codex = std::get_if<CodexCredential>(&lease->account.credential)) {
        auto checking = codex_still_current(*codex, endpoints());
        auto checked = co_await std::move(checking);
        if (!checked) co_return subscription_failure(std::move(checked.error()));
    }
    co_return std::move(*usage);
}

runtime::Task<SubscriptionResult<AuthorizedCatalog>> NativeSubscription::authorized_catalog(
    std::string account_key) const {
    auto leasing = account_connection(account_key);
    auto lease = co_await std::move(leasing);
    if (!lease) co_return subscription_failure(std::move(lease.error()));
    if (!lease->selected) co_return subscription_failure(lease_moved_on());

    auto listing = provider_read<AccountAccess>(lease->account, endpoints(), [](const InferenceTransport& transport,
                                                                                const InferenceAccount& account) {
        return account_models(transport, account);
    });
    auto access = co_await std::move(listing);
    if (!access) co_return subscription_failure(std::move(access.error()));

    std::expected<catalog::AccountCatalog, catalog::CatalogError> bound =
        std::unexpected(catalog::CatalogError::NotConfigured);
    const CodexCredential* codex = std::get_if<CodexCredential>(&lease->account.credential);
    if (codex == nullptr) {
        bound = catalog::AccountCatalog::bind(lease->configuration, std::get<Connection>(lease->account.credential),
                                              *access);
    } else if (!lease->configuration.account_catalog_enabled) {
        bound = catalog::AccountCatalog::bind_codex(lease->configuration, *codex, *access);
    } else {
        auto exchanging =
            server::subscription_runtime::subscription_account_catalog(*client_, bearer_, account_key, access->models);
        auto published = co_await std::move(exchanging);
        if (!published) co_return subscription_failure(SubscriptionError::from(published.error()));
        catalog::ServerConfiguration configuration = lease->configuration;
        configuration.models = published->models;
        bound = catalog::AccountCatalog::bind_codex(configuration, *codex, *access);
        if (bound) {
            bound = catalog::AccountCatalog::with_account_lease(std::move(*bound), published->account_key,
                                                                published->catalog_lease, *access);
        }
    }
    if (!bound) co_return subscription_failure(SubscriptionError::from(bound.error()));

    auto current = co_await ensure_current();
    if (!current) co_return subscription_failure(std::move(current.error()));
    if (codex != nullptr) {
        auto checking = codex_still_current(*codex, endpoints());
        auto checked = co_await std::move(checking);
        if (!checked) co_return subscription_failure(std::move(checked.error()));
    }
    auto snapshot = co_await runtime_->snapshot();
    if (!snapshot) co_return subscription_failure(SubscriptionError::from(snapshot.error()));
    if (snapshot->intent_epoch != lease->intent_epoch) co_return subscription_failure(lease_moved_on());
    co_return AuthorizedCatalog{std::move(*bound), std::move(lease->account), lease->intent_epoch};
}

runtime::Task<SubscriptionResult<std::vector<catalog::ModelAccess>>> NativeSubscription::models(
    std::string account_key) const {
    auto building = authorized_catalog(std::move(account_key));
    auto built = co_await std::move(building);
    if (!built) co_return subscription_failure(std::move(built.error()));
    co_return std::move(built->catalog.models);
}

}  // namespace tavik::subscription_runtime
