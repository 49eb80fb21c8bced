#pragma once
// The saved accounts of one connector, as one document per connector: the
// accounts in the order they were first signed in, which one requests use
// when none is named, and which one stands for the login from before
// several accounts were kept. The operations change a document the caller
// read and do no I/O; the credential store reads, runs one of them under
// its lock and writes the result, so every operation checks before it
// changes anything and a failure leaves the document as it was.
//
// The document is generic over what an account signs in with: the OAuth
// credential of the remote connectors (here) or a Dreamina profile. A
// credential kind says, through `CredentialKind`, when it is connected,
// what identity it carries and how it is signed out.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_connector/connector_id.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace tavik::mcp_connector {

struct AccountInfo {
    std::optional<std::string> label;          // the user's own name for the account
    std::optional<std::string> provider_id;    // the provider's id of the account or team
    std::optional<std::string> provider_name;  // the provider's display name of it
    bool operator==(const AccountInfo&) const = default;
};

struct ConnectorCredential {
    std::string client_id;
    std::string token_endpoint;
    std::string resource;
    std::string access_token;  // empty: signed out
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_at;  // Unix seconds
    std::optional<std::string> account;      // e-mail, "subject:…" or the provider's account id
    bool operator==(const ConnectorCredential&) const = default;
};

// A finished browser sign-in, before it is stored.
struct IdentifiedAccount {
    ConnectorCredential credential;
    AccountInfo info;
};

template <class C>
struct CredentialKind;

template <>
struct CredentialKind<ConnectorCredential> {
    static bool connected(const ConnectorCredential& c) { return !c.access_token.empty(); }
    static const std::optional<std::string>& identity(const ConnectorCredential& c) { return c.account; }
    static void sign_out(ConnectorCredential& c) {
        c.access_token.clear();
        c.refresh_token.reset();
        c.expires_at.reset();
    }
};

// Whether two sign-ins are one account: "subject:" identities byte for
// byte, anything else (an e-mail address) with ASCII letters in any case.
bool same_identity(std::string_view a, std::string_view b);

template <class C>
struct SavedAccount {
    std::string key;  // a v4 UUID, or "legacy"
    C credential;
    AccountInfo info;
    bool operator==(const SavedAccount&) const = default;
};

template <class C>
struct Accounts {
    using Kind = CredentialKind<C>;
    using Result = std::expected<void, std::string>;

    std::optional<std::string> active;
    std::vector<SavedAccount<C>> entries;
    std::optional<std::string> legacy_account;

    bool operator==(const Accounts&) const = default;

    // The current form, else the older one-credential form as the
    // account "legacy"; either way the one JSON value of the file.
    static std::expected<Accounts, std::string> decode(std::string_view bytes);

    SavedAccount<C>* find(std::string_view key) {
        const auto at = std::ranges::find(entries, key, &SavedAccount<C>::key);
        return at == entries.end() ? nullptr : &*at;
    }

    // Stores a sign-in: a new account, a revived one of the same identity,
    // or (with `key`) the re-authentication of that saved account.
    std::expected<std::string, std::string> sign_in(C credential, std::optional<std::string> key) {
        if (!Kind::connected(credential)) return std::unexpected(std::string("sign-in returned no connected account"));
        const auto& identity = Kind::identity(credential);
        if (!identity || utils::trim_unicode_space(*identity).empty()) {
            return std::unexpected(std::string("the provider did not identify this account"));
        }
        std::optional<std::string> same;
        for (const auto& entry : entries) {
            const auto& theirs = Kind::identity(entry.credential);
            if (theirs && same_identity(*identity, *theirs)) {
                same = entry.key;
                break;
            }
        }
        std::string account_key;
        if (key) {
            const SavedAccount<C>* named = find(*key);
            if (named == nullptr) return std::unexpected(std::string("saved account was removed during sign-in"));
            const auto& theirs = Kind::identity(named->credential);
            if (!theirs || !same_identity(*theirs, *identity)) {
                return std::unexpected(std::string("sign in with the saved account to re-authenticate it"));
            }
            account_key = *key;
        } else {
            account_key = same ? *same : utils::Uuid::v4().to_string();
        }
        if (SavedAccount<C>* entry = find(account_key)) {
            entry->credential = std::move(credential);
        } else {
            entries.push_back({account_key, std::move(credential), AccountInfo{}});
        }
        if (!key || !active) active = account_key;
        return account_key;
    }

    Result select(std::string_view key) {
        const SavedAccount<C>* entry = find(key);
        if (entry == nullptr) return not_found();
        if (!Kind::connected(entry->credential)) {
            return std::unexpected(std::string("re-authenticate this account before selecting it"));
        }
        active = std::string(key);
        return {};
    }

    Result remove(std::string_view key) {
        if (find(key) == nullptr) return not_found();
        std::erase_if(entries, [&](const SavedAccount<C>& entry) { return entry.key == key; });
        if (active == key) active = first_connected();
        return {};
    }

    Result disconnect(std::string_view key) {
        SavedAccount<C>* entry = find(key);
        if (entry == nullptr) return not_found();
        Kind::sign_out(entry->credential);
        if (active == key) active = first_connected();
        return {};
    }

private:
    static Result not_found() { return std::unexpected(std::string("saved account not found")); }

    std::optional<std::string> first_connected() const {
        for (const auto& entry : entries) {
            if (Kind::connected(entry.credential)) return entry.key;
        }
        return std::nullopt;
    }
};

using ConnectorAccounts = Accounts<ConnectorCredential>;

// Stores a refreshed token (access token, refresh token, expiry) unless the
// account changed since the refresh began (another sign-in, refresh or
// sign-out), which would be overwritten.
std::expected<void, std::string> refresh(ConnectorAccounts& accounts, std::string_view key,
                                         std::string_view expected_access_token, ConnectorCredential credential);

// What an account information update changes; none of `label` keeps it.
struct InfoUpdate {
    std::optional<std::optional<std::string>> label;
    std::optional<std::string> provider_id;    // found by the identity lookup
    std::optional<std::string> provider_name;  // found by it; none clears
};

// The identity lookup's findings and a label change applied to an OAuth
// account; Runway and Kling also pin the credential's identity to the
// provider id. Gives the account's information after the change.
std::expected<AccountInfo, std::string> update_info(ConnectorAccounts& accounts, ConnectorId id, std::string_view key,
                                                    const InfoUpdate& update);

}  // namespace tavik::mcp_connector

template <>
struct tavik::json::Codec<tavik::mcp_connector::AccountInfo>
    : tavik::json::Record<tavik::mcp_connector::AccountInfo, "AccountInfo"> {
    using T = tavik::mcp_connector::AccountInfo;
    static constexpr auto fields = std::tuple{
        field<"label">(&T::label),
        field<"provider_id">(&T::provider_id),
        field<"provider_name">(&T::provider_name),
    };
};

template <>
struct tavik::json::Codec<tavik::mcp_connector::ConnectorCredential>
    : tavik::json::Record<tavik::mcp_connector::ConnectorCredential, "ConnectorCredential"> {
    using T = tavik::mcp_connector::ConnectorCredential;
    static constexpr auto fields = std::tuple{
        field<"client_id">(&T::client_id),
        field<"token_endpoint">(&T::token_endpoint),
        field<"resource">(&T::resource),
        field<"access_token">(&T::access_token),
        field<"refresh_token">(&T::refresh_token),
        field<"expires_at">(&T::expires_at),
        field<"account">(&T::account),
    };
};

template <class C>
struct tavik::json::Codec<tavik::mcp_connector::SavedAccount<C>>
    : tavik::json::Record<tavik::mcp_connector::SavedAccount<C>, "SavedAccount"> {
    using T = tavik::mcp_connector::SavedAccount<C>;
    static constexpr auto fields = std::tuple{
        tavik::json::field<"key">(&T::key),
        tavik::json::field<"credential">(&T::credential),
        tavik::json::field<"info">(&T::info).with_default(),
    };
};

template <class C>
struct tavik::json::Codec<tavik::mcp_connector::Accounts<C>>
    : tavik::json::Record<tavik::mcp_connector::Accounts<C>, "Accounts"> {
    using T = tavik::mcp_connector::Accounts<C>;
    static constexpr auto fields = std::tuple{
        tavik::json::field<"active">(&T::active),
        tavik::json::field<"entries">(&T::entries),
        tavik::json::field<"legacy_account">(&T::legacy_account),
    };
};

template <class C>
std::expected<tavik::mcp_connector::Accounts<C>, std::string> tavik::mcp_connector::Accounts<C>::decode(
    std::string_view bytes) {
    auto tree = tavik::json::parse_value(bytes);
    if (!tree) return std::unexpected("read connector accounts: " + tree.error().to_string());
    if (auto current = tavik::json::from_value<Accounts>(*tree)) return std::move(*current);
    if (auto single = tavik::json::from_value<C>(*tree)) {
        Accounts older;
        older.entries.push_back({"legacy", std::move(*single), AccountInfo{}});
        older.active = "legacy";
        older.legacy_account = "legacy";
        return older;
    }
    // Why the current form did not fit is not told: the file is in neither.
    return std::unexpected(std::string(
        "read connector accounts: data did not match any variant of untagged enum AccountsFile"));
}

TAVIK_JSON_EXTERN(tavik::mcp_connector::AccountInfo);
TAVIK_JSON_EXTERN(tavik::mcp_connector::ConnectorCredential);
