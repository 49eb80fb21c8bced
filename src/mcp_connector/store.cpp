#include "mcp_connector/store.hpp"

#include <fmt/format.h>

#include "utils/atomic_write.hpp"
#include "utils/read_file.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::mcp_connector::store {
namespace {

using Expected = std::expected<void, std::string>;

template <class R>
using Change = std::function<std::expected<R, std::string>(ConnectorAccounts&)>;

}  // namespace

runtime::AsyncMutex& repository() {
    static runtime::AsyncMutex lock;
    return lock;
}

std::expected<std::filesystem::path, std::string> path(ConnectorId connector) {
    auto config = utils::config_dir();
    if (!config) return std::unexpected(std::string("no app config dir"));
    return *config / "mcp-connectors" / (std::string(key(connector)) + ".json");
}

std::expected<std::optional<std::string>, std::string> read_bytes(const std::filesystem::path& file) {
    auto bytes = utils::read_file_bytes(file, kMaxFileBytes);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    if (bytes.error().not_found()) return std::optional<std::string>();
    return std::unexpected("read connector accounts: " + bytes.error().reason());
}

runtime::Task<Expected> write_private(std::filesystem::path file, std::string bytes) {
    if (!file.has_parent_path()) co_return std::unexpected(std::string("credential path has no parent"));
    if (auto folder = utils::ensure_private_dir(file.parent_path()); !folder) {
        co_return std::unexpected(folder.error().to_string());
    }
    auto written = co_await utils::write_bytes_atomic_with_mode(file, std::move(bytes), 0600);
    if (!written) co_return std::unexpected(fmt::format("write {}: {}", file.string(), written.error().to_string()));
    co_return Expected{};
}

runtime::Task<std::expected<SavedAccount<ConnectorCredential>, std::string>> selected(ConnectorId connector,
                                                                                     std::optional<std::string> key) {
    auto accounts = co_await accounts_for<ConnectorCredential>(connector);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    const std::optional<std::string>& wanted = key ? key : accounts->active;
    const SavedAccount<ConnectorCredential>* entry = wanted ? accounts->find(*wanted) : nullptr;
    if (entry == nullptr || !CredentialKind<ConnectorCredential>::connected(entry->credential)) {
        co_return std::unexpected(fmt::format("{} account is not connected", label(connector)));
    }
    co_return *entry;
}

runtime::Task<std::expected<ConnectorCredential, std::string>> load(ConnectorId connector) {
    auto entry = co_await selected(connector, std::nullopt);
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    co_return std::move(entry->credential);
}

runtime::Task<Expected> select(ConnectorId connector, std::string key) {
    Change<void> change = [&key](ConnectorAccounts& accounts) { return accounts.select(key); };
    co_return co_await update_accounts<ConnectorCredential, void>(connector, std::move(change));
}

runtime::Task<Expected> disconnect(ConnectorId connector, std::string key) {
    Change<void> change = [&key](ConnectorAccounts& accounts) { return accounts.disconnect(key); };
    co_return co_await update_accounts<ConnectorCredential, void>(connector, std::move(change));
}

runtime::Task<Expected> remove_disconnected(ConnectorId connector, std::string key) {
    Change<void> change = [&key](ConnectorAccounts& accounts) -> Expected {
        const auto* entry = accounts.find(key);
        if (entry != nullptr && CredentialKind<ConnectorCredential>::connected(entry->credential)) {
            return std::unexpected(std::string("disconnect this account before removing it"));
        }
        return accounts.remove(key);
    };
    co_return co_await update_accounts<ConnectorCredential, void>(connector, std::move(change));
}

runtime::Task<Expected> refresh(ConnectorId connector, std::string key, std::string expected_access_token,
                                ConnectorCredential credential) {
    Change<void> change = [&](ConnectorAccounts& accounts) {
        return mcp_connector::refresh(accounts, key, expected_access_token, credential);
    };
    co_return co_await update_accounts<ConnectorCredential, void>(connector, std::move(change));
}

runtime::Task<std::expected<std::string, std::string>> sign_in(ConnectorId connector, IdentifiedAccount identified,
                                                               std::optional<std::string> key) {
    auto guard = co_await repository().lock();
    co_return co_await sign_in_held(connector, std::move(identified), std::move(key));
}

runtime::Task<std::expected<std::string, std::string>> sign_in_held(ConnectorId connector,
                                                                    IdentifiedAccount identified,
                                                                    std::optional<std::string> key) {
    Change<std::string> change = [&](ConnectorAccounts& accounts) -> std::expected<std::string, std::string> {
        auto signed_in = accounts.sign_in(identified.credential, key);
        if (!signed_in) return signed_in;
        SavedAccount<ConnectorCredential>* entry = accounts.find(*signed_in);
        if (entry == nullptr) return std::unexpected(std::string("saved account missing after sign-in"));
        if (identified.info.provider_id) entry->info.provider_id = identified.info.provider_id;
        if (identified.info.provider_name) entry->info.provider_name = identified.info.provider_name;
        return signed_in;
    };
    co_return co_await update_accounts_held<ConnectorCredential, std::string>(connector, std::move(change));
}

}  // namespace tavik::mcp_connector::store
