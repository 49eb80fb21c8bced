#pragma once
// Whether a provider identity token may be trusted, and whom it proves.
//
// Every provider session begins with an identity token: at sign-in and again
// at each refresh. `verify_id_token` checks its RS256 signature against the
// provider's published key set, the standard claims, and then our own rules:
// the audience and authorised party, the sign-in nonce, the subject already
// stored, and for Codex use the ChatGPT account. The rules are written out
// here in full on OpenSSL's primitives rather than left to a token library,
// so none of them depends on what such a library happens to accept.
//
// A failure names one of three kinds and nothing of the failing step.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::subscription_runtime {

struct ProviderEndpoints;

struct VerifiedIdentity {
    std::string issuer;
    std::string client_id;
    std::string subject;
    std::optional<std::string> email;
    std::optional<std::string> session_id;
    // Present only for identities made for Codex use.
    std::optional<std::string> codex_account;
    friend bool operator==(const VerifiedIdentity&, const VerifiedIdentity&) = default;
};

enum class IdentityFailure : std::uint8_t { IdentityUnverified, UnknownSigningKey, AccountMismatch };
std::string_view identity_failure_message(IdentityFailure failure);

// One published key; members absent from the key set stay empty.
struct Jwk {
    std::optional<std::string> kid;
    std::optional<std::string> kty;
    std::optional<std::string> use;
    std::optional<std::vector<std::string>> key_ops;
    std::optional<std::string> alg;
    std::optional<std::string> n;  // RSA modulus, base64url
    std::optional<std::string> e;  // RSA exponent, base64url
};
using KeySet = std::vector<Jwk>;

// A JWKS document ({"keys": [...]}); a key of the wrong shape is an error,
// unknown members are ignored.
std::expected<KeySet, std::string> read_key_set(std::string_view json_text);

// A ChatGPT account id as tokens and the store may carry it: 1 to 200 ASCII
// letters, digits, "-" or "_".
bool valid_codex_account_id(std::string_view id);

struct CodexClaims {
    std::optional<std::string> chatgpt_account_id;
};

// The payload members the check reads.
struct Claims {
    std::string sub;
    std::vector<std::string> aud;  // one text reads as a list of one
    bool aud_is_list = false;
    std::uint64_t exp = 0;
    std::uint64_t iat = 0;
    std::optional<std::string> nonce;
    std::optional<std::string> azp;
    std::optional<std::string> sid;
    std::optional<std::string> email;
    std::optional<CodexClaims> auth;

    // The ChatGPT account id: 1 to 200 ASCII letters, digits, "-" or "_".
    std::expected<std::string, IdentityFailure> codex_account() const;
};

struct SignInExpectation {
    std::optional<std::string> expected_subject;
    std::string client_id;
    std::string nonce;
};
struct AppSignIn : SignInExpectation {};
struct CodexSignIn : SignInExpectation {};
struct Refresh {
    VerifiedIdentity previous;
};
using IdentityExpectation = std::variant<AppSignIn, CodexSignIn, Refresh>;

std::expected<VerifiedIdentity, IdentityFailure> verify_id_token(std::string_view token,
                                                                 const IdentityExpectation& expectation,
                                                                 const KeySet& keys,
                                                                 const ProviderEndpoints& endpoints);
// The same at a given time (seconds since the Unix epoch).
std::expected<VerifiedIdentity, IdentityFailure> verify_id_token_at(std::string_view token,
                                                                    const IdentityExpectation& expectation,
                                                                    const KeySet& keys,
                                                                    const ProviderEndpoints& endpoints,
                                                                    std::uint64_t now);

}  // namespace tavik::subscription_runtime

namespace tavik::json {

template <>
struct Codec<subscription_runtime::VerifiedIdentity>
    : Record<subscription_runtime::VerifiedIdentity, "VerifiedIdentity"> {
    using V = subscription_runtime::VerifiedIdentity;
    static constexpr auto fields = std::tuple{
        field<"issuer">(&V::issuer),
        field<"client_id">(&V::client_id),
        field<"subject">(&V::subject),
        field<"email">(&V::email),
        field<"session_id">(&V::session_id),
        field<"codex_account">(&V::codex_account).skip_if_absent(),
    };
};

}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::subscription_runtime::VerifiedIdentity);
