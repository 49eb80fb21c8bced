#pragma once
// The credential store: the only code that reads or writes the connectors'
// account files, one private file "{id}.json" per connector in
// "mcp-connectors" of the configuration folder. It keeps nothing in memory
// but its lock; every operation reads the file anew. Every change is a
// locked read, change and write (`update_accounts`), so two changes never
// interleave, and a file that does not read (damaged, unreadable) fails
// every change and is left byte for byte as it was.
//
// Writes replace the file by rename from a temporary that is created 0600
// exclusively (never through a link planted at its name) and synced first,
// so tokens are never readable by others and a crash leaves the old file or
// the new one. The folder is made 0700.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "mcp_connector/accounts.hpp"
#include "mcp_connector/connector_id.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::mcp_connector::store {

// Far beyond a handful of accounts; a stray huge file is an error, not a
// read that exhausts memory.
inline constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{16} << 20;

// Serialises every store operation of the process, all connectors together.
runtime::AsyncMutex& repository();

// "{config}/mcp-connectors/{id}.json"; "no app config dir" when the
// configuration folder cannot be resolved.
std::expected<std::filesystem::path, std::string> path(ConnectorId connector);

// The file's bytes, none when it does not exist; unlocked.
std::expected<std::optional<std::string>, std::string> read_bytes(const std::filesystem::path& file);

// The pretty document written privately at `file`, its folder made private
// first.
runtime::Task<std::expected<void, std::string>> write_private(std::filesystem::path file, std::string bytes);

// One file decoded; a missing file is the empty document. Unlocked.
template <class C>
std::expected<Accounts<C>, std::string> read(const std::filesystem::path& file) {
    auto bytes = read_bytes(file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return Accounts<C>{};
    return Accounts<C>::decode(**bytes);
}

template <class C>
runtime::Task<std::expected<Accounts<C>, std::string>> accounts_for(ConnectorId connector) {
    auto guard = co_await repository().lock();
    auto file = path(connector);
    if (!file) co_return std::unexpected(std::move(file.error()));
    co_return read<C>(*file);
}

// Locked read, `change`, write. A failing change writes nothing; a
// succeeding one rewrites the file even when it changed nothing. `change`
// runs under the lock and must not call the store.
// The same for a caller that already holds repository(), so that it can
// make a check of its own part of the same locked step.
template <class C, class R>
runtime::Task<std::expected<R, std::string>> update_accounts_held(
    ConnectorId connector, std::function<std::expected<R, std::string>(Accounts<C>&)> change) {
    auto file = path(connector);
    if (!file) co_return std::unexpected(std::move(file.error()));
    auto accounts = read<C>(*file);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    auto result = change(*accounts);
    if (!result) co_return result;
    auto text = tavik::json::to_pretty_text(*accounts);
    if (!text) co_return std::unexpected(text.error().to_string());
    auto written = co_await write_private(*file, std::move(*text));
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return result;
}

template <class C, class R>
runtime::Task<std::expected<R, std::string>> update_accounts(
    ConnectorId connector, std::function<std::expected<R, std::string>(Accounts<C>&)> change) {
    auto guard = co_await repository().lock();
    co_return co_await update_accounts_held<C, R>(connector, std::move(change));
}

// The OAuth connectors' ready-made operations.

// The named account, else the active one, when it is connected; otherwise
// "{label} account is not connected".
runtime::Task<std::expected<SavedAccount<ConnectorCredential>, std::string>> selected(
    ConnectorId connector, std::optional<std::string> key);
runtime::Task<std::expected<ConnectorCredential, std::string>> load(ConnectorId connector);
runtime::Task<std::expected<void, std::string>> select(ConnectorId connector, std::string key);
runtime::Task<std::expected<void, std::string>> disconnect(ConnectorId connector, std::string key);
// Refuses a connected account: it is signed out first.
runtime::Task<std::expected<void, std::string>> remove_disconnected(ConnectorId connector, std::string key);
runtime::Task<std::expected<void, std::string>> refresh(ConnectorId connector, std::string key,
                                                        std::string expected_access_token,
                                                        ConnectorCredential credential);
// Stores a finished sign-in with the provider's id and name it found (the
// label stays the user's); gives the account's key.
runtime::Task<std::expected<std::string, std::string>> sign_in(ConnectorId connector, IdentifiedAccount identified,
                                                               std::optional<std::string> key);
// The same under a repository() lock the caller holds.
runtime::Task<std::expected<std::string, std::string>> sign_in_held(ConnectorId connector,
                                                                    IdentifiedAccount identified,
                                                                    std::optional<std::string> key);

}  // namespace tavik::mcp_connector::store
