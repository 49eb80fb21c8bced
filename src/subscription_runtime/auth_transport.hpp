#pragma once
// The app's one road to the provider's authorization server: the code
// exchange, token refresh, the signing keys an identity token is checked
// against, and revocation through the endpoint the server's discovery
// document names. Every reply passes the same gate (`read_reply`): 200 or
// `Rejected`, at most 256 KiB or `InvalidResponse`, one JSON object without
// repeated keys, its buffer zeroed afterwards. Provider error bodies are
// never read, so the provider's own wording never reaches the user.
//
// Blocking, like the provider exchange beneath it; stateless, so one
// transport may serve concurrent callers. Refreshes of one account are
// serialised by the credential store's refresh lease, not here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "subscription_runtime/credential_document.hpp"
#include "subscription_runtime/identity.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "subscription_runtime/secret.hpp"
#include "utils/url.hpp"

namespace tavik::subscription_runtime {

struct CodeGrant;

// In this order; the first three come from identity verification.
enum class AuthTransportError : std::uint8_t {
    IdentityUnverified,
    UnknownSigningKey,
    AccountMismatch,
    Unreachable,
    Rejected,
    InvalidResponse,
};
std::string_view auth_transport_error_message(AuthTransportError error);
AuthTransportError from_identity_failure(IdentityFailure failure);

// The names appear in the runtime's messages, so they are fixed.
enum class Revocation : std::uint8_t { Confirmed, Unconfirmed, LocalOnly };
std::string_view revocation_name(Revocation revocation);

// A successful token answer of the app's own client: every member required.
struct TokenReply {
    Secret access_token;
    Secret refresh_token;
    Secret id_token;
    std::string token_type;
    std::uint64_t expires_in = 0;
    std::string scope;

    static std::expected<TokenReply, AuthTransportError> read(std::string_view body);
    // The checked token set: a bearer type, tokens without white space or
    // control characters, a lifetime of at least a second, and both scopes
    // direct inference needs.
    static std::expected<TokenSet, AuthTransportError> tokens(TokenReply reply, std::uint64_t now);
};

struct Discovery {
    std::string issuer;
    std::string revocation_endpoint;
};

// The revocation URL, only when the discovery document belongs to `base`:
// its issuer is `base` itself and the endpoint sits on the same origin with
// no credentials, query or fragment.
std::expected<utils::Url, AuthTransportError> revocation_endpoint(const Discovery& discovery,
                                                                  const utils::Url& base);

// "bearer" in any letter case, exactly six letters.
bool bearer_token_type(std::string_view type);

// The scopes of a reply, split at ASCII white space.
std::vector<std::string> split_scopes(std::string_view scope);

struct VerifiedTokens {
    TokenSet tokens;
    VerifiedIdentity identity;
};

class AuthTransport {
public:
    // `InvalidResponse` when the authorization origin is not a URL.
    static std::expected<AuthTransport, AuthTransportError> create(const ProviderEndpoints& endpoints);

    // The body of a 200 answer to GET or POST `path` (resolved against the
    // origin), checked as one JSON object; the form is zeroed when it ends.
    std::expected<nlohmann::json, AuthTransportError> fetch_json(std::string_view path,
                                                                 std::optional<Secret> form) const;

    std::expected<TokenReply, AuthTransportError> token_request(Secret form) const;
    // The key set, fetched afresh on every call: a rotated key is seen at once.
    std::expected<KeySet, AuthTransportError> key_set() const;
    std::expected<VerifiedIdentity, AuthTransportError> verify_identity(const IdentityExpectation& expectation,
                                                                        std::string_view id_token,
                                                                        std::uint64_t now) const;
    std::expected<VerifiedTokens, AuthTransportError> verify(const IdentityExpectation& expectation,
                                                             TokenReply reply, std::uint64_t now) const;

    std::expected<VerifiedTokens, AuthTransportError> exchange(const CodeGrant& grant,
                                                               std::optional<std::string> expected_subject,
                                                               std::uint64_t now) const;
    // `now` is when the refresh started (the system clock in `refresh`).
    std::expected<VerifiedTokens, AuthTransportError> refresh(const VerifiedIdentity& identity,
                                                              const TokenSet& tokens) const;
    std::expected<VerifiedTokens, AuthTransportError> refresh_at(const VerifiedIdentity& identity,
                                                                 const TokenSet& tokens, std::uint64_t now) const;

    // One attempt, never retried; every failure is `Unconfirmed`.
    Revocation revoke(const VerifiedIdentity& identity, const TokenSet& tokens) const;
    std::expected<void, AuthTransportError> revoke_once(const VerifiedIdentity& identity,
                                                        const TokenSet& tokens) const;

    const utils::Url& base() const { return base_; }
    const ProviderEndpoints& endpoints() const { return endpoints_; }

private:
    AuthTransport(utils::Url base, ProviderEndpoints endpoints)
        : base_(std::move(base)), endpoints_(std::move(endpoints)) {}

    utils::Url base_;
    ProviderEndpoints endpoints_;
};

}  // namespace tavik::subscription_runtime
