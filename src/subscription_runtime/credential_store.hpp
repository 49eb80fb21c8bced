#pragma once
// Transactions over the credential document. Every operation takes the
// store lock, loads and validates the document (creating it on first use),
// applies one change in memory, publishes the whole document and releases
// the lock on every path.
//
// Two counters order the changes: `revision` counts every change and
// `intent_epoch` the ones a user asked for. An action decided on a snapshot
// carries that snapshot's epoch and is applied only while the document still
// has it, so an outdated decision fails with IntentChanged instead of
// overriding a newer choice. Token refreshes move only `revision`.
//
// A refresh is split in two around the network exchange: `begin_refresh`
// takes the account's refresh lock (always before the store lock, so the two
// cannot deadlock), marks the account refresh_pending under a fresh lease
// and hands the lease out; `finish_refresh` stores the replacement only if
// that lease is still the account's. A login, sign-out or removal that came
// in between wins, and the caller must revoke the replacement (Superseded).
//
// All operations block; the runtime calls them on a blocking worker.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "subscription_runtime/credential_document.hpp"
#include "subscription_runtime/private_file.hpp"

namespace tavik::subscription_runtime {

struct RefreshRequest {
    std::string key;
    // Lower-case hex SHA-256 of the access token the provider rejected.
    std::optional<std::string> fingerprint;
    std::uint64_t now = 0;
};

struct RefreshLease {
    VerifiedIdentity identity;
    TokenSet tokens;
    std::string lease;
    private_file::HeldLock lock;
};

struct RefreshCurrent {
    Connection connection;
};
using RefreshStart = std::variant<RefreshCurrent, RefreshLease>;

struct Disconnected {
    StoreSnapshot snapshot;
    std::optional<Connection> removed;
};

struct LockedDocument {
    private_file::HeldLock lock;
    Document document;
};

struct CredentialStore {
    std::filesystem::path directory;
    std::string namespace_;
    // The issuer identities must name; the process's settings unless a
    // caller (a test) brings its own.
    const ProviderEndpoints* endpoints = nullptr;

    std::expected<LockedDocument, CredentialError> locked() const;
    std::expected<void, CredentialError> persist(const Document& document) const;

    std::expected<StoreSnapshot, CredentialError> snapshot() const;
    std::expected<StoreSnapshot, CredentialError> commit_login(const Connection& connection,
                                                               std::uint64_t expected_intent, bool activate) const;
    std::expected<RefreshStart, CredentialError> begin_refresh(const RefreshRequest& request) const;
    std::expected<Connection, CredentialError> finish_refresh(RefreshLease lease, Connection replacement) const;
    std::expected<Disconnected, CredentialError> clear_account(const std::string& key, std::uint64_t expected_intent,
                                                               bool remove) const;
    std::expected<StoreSnapshot, CredentialError> advance_intent(std::uint64_t expected_intent) const;
    std::expected<StoreSnapshot, CredentialError> select_account(const std::string& key,
                                                                 std::uint64_t expected_intent) const;

private:
    const ProviderEndpoints& settings() const;
};

}  // namespace tavik::subscription_runtime
