#pragma once
// The subscription credential document: the file "connections" in a store
// folder, holding every signed-in account of one product-server account.
//
// Each stored account is ready (it has tokens), refresh_pending (one refresh
// holds the lease) or signed_out (identity kept, tokens gone); external
// accounts (an imported Codex CLI login) are listed by key only. A document
// that does not read, or fails `validate`, is never used and never repaired:
// the store reports it untrusted and leaves the file as it found it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "subscription_runtime/credential_error.hpp"
#include "subscription_runtime/identity.hpp"
#include "subscription_runtime/secret.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::subscription_runtime {

struct ProviderEndpoints;

struct TokenSet {
    Secret access_token;
    Secret refresh_token;
    Secret id_token;
    std::vector<std::string> scopes;
    std::uint64_t expires_at = 0;
    friend bool operator==(const TokenSet&, const TokenSet&) = default;
};

struct Ready {
    TokenSet tokens;
    friend bool operator==(const Ready&, const Ready&) = default;
};
struct RefreshPending {
    std::string lease;  // the version-4 UUID of the one refresh allowed to finish
    friend bool operator==(const RefreshPending&, const RefreshPending&) = default;
};
struct SignedOut {
    friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
using AccountState = std::variant<Ready, RefreshPending, SignedOut>;

struct Account {
    VerifiedIdentity identity;
    AccountState state;
    friend bool operator==(const Account&, const Account&) = default;
};

struct ExternalAccount {
    std::optional<std::string> email;
    bool connected = false;
    friend bool operator==(const ExternalAccount&, const ExternalAccount&) = default;
};

enum class ConnectionPhase : std::uint8_t { Ready, RefreshPending, ReauthenticationRequired, SignedOut };

struct Connection {
    VerifiedIdentity identity;
    TokenSet tokens;
};

struct ConnectionSummary {
    std::string key;
    VerifiedIdentity identity;
    ConnectionPhase phase = ConnectionPhase::Ready;
    friend bool operator==(const ConnectionSummary&, const ConnectionSummary&) = default;
};

struct StoreSnapshot {
    std::string host_id;
    std::vector<ConnectionSummary> accounts;  // ascending key order
    std::optional<std::string> active;
    std::uint64_t revision = 0;
    std::uint64_t intent_epoch = 0;
    std::map<std::string, ExternalAccount> external;
};

struct Document {
    std::uint32_t version = 1;
    std::string namespace_;
    std::string host_id;
    std::uint64_t revision = 0;
    std::uint64_t intent_epoch = 0;
    std::optional<std::string> active;
    std::map<std::string, Account> accounts;
    std::map<std::string, ExternalAccount> external;

    bool validate(std::string_view store_namespace, const ProviderEndpoints& endpoints) const;
    std::expected<Connection, CredentialError> connection(std::string_view key) const;
    StoreSnapshot snapshot() const;
};

// Whether UTF-8 text holds a C0 or C1 control character or DEL.
bool has_control_character(std::string_view text);
// The account key: 64 lower-case hex digits.
std::string profile_key(const VerifiedIdentity& identity);
// The key shared by a login and an imported Codex CLI credential of one
// ChatGPT account.
std::string codex_identity_key(std::string_view subject, std::string_view account_id);
// 64 hexadecimal digits of either case: the form every key in the document,
// an external one included, must have.
bool account_key_text(std::string_view key);
bool valid_identity(const VerifiedIdentity& identity, const ProviderEndpoints& endpoints);
bool authorizes_subscription(const VerifiedIdentity& identity, const TokenSet& tokens);

// Any layout of JSON is read; a repeated key, a missing member, a wrong type
// or a value out of range is Untrusted. `validate` is the caller's next step.
std::expected<Document, CredentialError> read_document(std::string_view bytes);
// Compact JSON in the document's own key order (Untrusted for a text that
// is not UTF-8). The caller wipes the text.
std::expected<std::string, CredentialError> write_document(const Document& document);

}  // namespace tavik::subscription_runtime

namespace tavik::json {

template <>
struct Codec<subscription_runtime::Secret> {
    template <class R>
    static bool read(R& r, subscription_runtime::Secret& out) {
        std::string text;
        if (!Codec<std::string>::read(r, text)) return false;
        out = subscription_runtime::Secret(std::move(text));
        return true;
    }
    template <class W>
    static bool write(W& w, const subscription_runtime::Secret& v) {
        std::string text(v.expose());
        const bool ok = Codec<std::string>::write(w, text);
        subscription_runtime::wipe_text(text);
        return ok;
    }
};

template <>
struct Codec<subscription_runtime::TokenSet> : Record<subscription_runtime::TokenSet, "TokenSet"> {
    using T = subscription_runtime::TokenSet;
    static constexpr auto fields = std::tuple{
        field<"access_token">(&T::access_token), field<"refresh_token">(&T::refresh_token),
        field<"id_token">(&T::id_token),         field<"scopes">(&T::scopes),
        field<"expires_at">(&T::expires_at),
    };
};

}  // namespace tavik::json

namespace tavik::subscription_runtime::credential_forms {
// The written shapes of an account state: the phase tag beside its value.
struct ReadyForm {
    std::string phase;
    subscription_runtime::TokenSet value;
};
struct PendingForm {
    std::string phase;
    std::string value;
};
struct SignedOutForm {
    std::string phase;
};
}  // namespace tavik::subscription_runtime::credential_forms

namespace tavik::json {

template <>
struct Codec<subscription_runtime::credential_forms::ReadyForm> : Record<subscription_runtime::credential_forms::ReadyForm, "AccountState"> {
    using T = subscription_runtime::credential_forms::ReadyForm;
    static constexpr auto fields = std::tuple{field<"phase">(&T::phase), field<"value">(&T::value)};
};
template <>
struct Codec<subscription_runtime::credential_forms::PendingForm> : Record<subscription_runtime::credential_forms::PendingForm, "AccountState"> {
    using T = subscription_runtime::credential_forms::PendingForm;
    static constexpr auto fields = std::tuple{field<"phase">(&T::phase), field<"value">(&T::value)};
};
template <>
struct Codec<subscription_runtime::credential_forms::SignedOutForm> : Record<subscription_runtime::credential_forms::SignedOutForm, "AccountState"> {
    using T = subscription_runtime::credential_forms::SignedOutForm;
    static constexpr auto fields = std::tuple{field<"phase">(&T::phase)};
};

// Tag and content may come in either order, so the state is taken whole and
// then read in the form its phase names.
template <>
struct Codec<subscription_runtime::AccountState> {
    template <class R>
    static bool read(R& r, subscription_runtime::AccountState& out) {
        nlohmann::json whole;
        if (!Codec<nlohmann::json>::read(r, whole)) return false;
        if (!whole.is_object()) return r.fail(Error::invalid_type(whole.type_name(), "struct AccountState"));
        auto phase = whole.find("phase");
        if (phase == whole.end()) return r.fail(Error::missing_field("phase"));
        static constexpr std::string_view phases[] = {"ready", "refresh_pending", "signed_out"};
        const std::string tag = phase->is_string() ? phase->get<std::string>() : std::string();
        if (tag == "ready") {
            auto form = from_value<subscription_runtime::credential_forms::ReadyForm>(whole);
            if (!form) return r.fail(std::move(form.error()));
            out = subscription_runtime::Ready{std::move(form->value)};
        } else if (tag == "refresh_pending") {
            auto form = from_value<subscription_runtime::credential_forms::PendingForm>(whole);
            if (!form) return r.fail(std::move(form.error()));
            out = subscription_runtime::RefreshPending{std::move(form->value)};
        } else if (tag == "signed_out") {
            out = subscription_runtime::SignedOut{};
        } else {
            return r.fail(Error::unknown_variant(tag, phases));
        }
        return true;
    }
    template <class W>
    static bool write(W& w, const subscription_runtime::AccountState& v) {
        if (const auto* ready = std::get_if<subscription_runtime::Ready>(&v)) {
            return Codec<subscription_runtime::credential_forms::ReadyForm>::write(w, subscription_runtime::credential_forms::ReadyForm{"ready", ready->tokens});
        }
        if (const auto* pending = std::get_if<subscription_runtime::RefreshPending>(&v)) {
            return Codec<subscription_runtime::credential_forms::PendingForm>::write(
                w, subscription_runtime::credential_forms::PendingForm{"refresh_pending", pending->lease});
        }
        return Codec<subscription_runtime::credential_forms::SignedOutForm>::write(w, subscription_runtime::credential_forms::SignedOutForm{"signed_out"});
    }
};

template <>
struct Codec<subscription_runtime::Account> : Record<subscription_runtime::Account, "Account"> {
    using T = subscription_runtime::Account;
    static constexpr auto fields = std::tuple{field<"identity">(&T::identity), field<"state">(&T::state)};
};

template <>
struct Codec<subscription_runtime::ExternalAccount>
    : Record<subscription_runtime::ExternalAccount, "ExternalAccount"> {
    using T = subscription_runtime::ExternalAccount;
    static constexpr auto fields = std::tuple{field<"email">(&T::email), field<"connected">(&T::connected)};
};

template <>
struct Codec<subscription_runtime::Document> : Record<subscription_runtime::Document, "Document"> {
    using T = subscription_runtime::Document;
    static constexpr auto fields = std::tuple{
        field<"version">(&T::version),
        field<"namespace">(&T::namespace_),
        field<"host_id">(&T::host_id),
        field<"revision">(&T::revision),
        field<"intent_epoch">(&T::intent_epoch),
        field<"active">(&T::active),
        field<"accounts">(&T::accounts),
        field<"external">(&T::external).with_default(),
    };
};

}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::subscription_runtime::TokenSet);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::credential_forms::ReadyForm);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::credential_forms::PendingForm);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::credential_forms::SignedOutForm);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::Account);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::ExternalAccount);
TAVIK_JSON_EXTERN(tavik::subscription_runtime::Document);
