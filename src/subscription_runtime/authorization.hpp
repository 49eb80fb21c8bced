#pragma once
// The provider-independent half of the browser sign-in: one authorization
// attempt with its PKCE verifier, state and nonce, the URL the browser
// opens, the check of the callback the loopback listener receives, and the
// form that trades the code for tokens. No input or output of its own: the
// caller brings the time and the callback URL.
//
// An attempt is consumed by value, so one attempt can verify at most one
// callback; every secret it held is zeroed on the way out, whatever the
// outcome.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "subscription_runtime/secret.hpp"
#include "utils/url.hpp"

namespace tavik::subscription_runtime {

struct ProviderEndpoints;

// In this order: the sign-in listener maps them to its result pages.
enum class AuthorizationError : std::uint8_t { NotConfigured, Unverified, Expired, Declined, Incomplete };
std::string_view authorization_error_message(AuthorizationError error);

struct ClientConfiguration {
    std::string client_id;
    bool codex = false;  // the Codex CLI client rather than the app's own

    static std::expected<ClientConfiguration, AuthorizationError> registered(std::string client_id);
};

struct AuthorizationContext {
    ClientConfiguration client;
    utils::Url redirect_uri;
    std::string host_id;
};

// `chunks` random version-4 UUIDs as 32 lower-case hex digits each, joined.
std::string random_secret(std::size_t chunks);
// Whether text is valid UTF-8 without white space or control characters:
// the form of a client id and of every token the provider hands out.
bool free_of_space_and_controls(std::string_view text);
// Whether UTF-8 text holds a character that is not Unicode white space.
bool has_non_white_space(std::string_view text);
// "urn:uuid:" and a version-4 UUID in hyphenated, plain or braced form.
bool valid_host_id(std::string_view text);

struct CodeGrant {
    std::string client_id;
    Secret code;
    Secret code_verifier;
    Secret nonce;
    utils::Url redirect_uri;
    bool codex = false;

    // The code exchange's application/x-www-form-urlencoded body.
    std::string token_form(const ProviderEndpoints& endpoints) const;
};

class PendingAuthorization {
public:
    static std::expected<PendingAuthorization, AuthorizationError> begin(AuthorizationContext context,
                                                                        std::uint64_t created_at);

    std::expected<utils::Url, std::string> authorization_url(const ProviderEndpoints& endpoints) const;

    // `now` in seconds since the Unix epoch.
    static std::expected<CodeGrant, AuthorizationError> consume(PendingAuthorization attempt,
                                                                std::string_view callback_url,
                                                                std::uint64_t now,
                                                                const ProviderEndpoints& endpoints);

    const std::string& client_id() const { return client_id_; }
    bool codex() const { return codex_; }
    const utils::Url& redirect_uri() const { return redirect_uri_; }
    const Secret& state() const { return state_; }
    const Secret& nonce() const { return nonce_; }
    const Secret& code_verifier() const { return code_verifier_; }
    std::uint64_t created_at() const { return created_at_; }

private:
    PendingAuthorization() = default;

    std::string client_id_;
    bool codex_ = false;
    utils::Url redirect_uri_;
    Secret host_id_;
    Secret state_;
    Secret nonce_;
    Secret code_verifier_;
    std::uint64_t created_at_ = 0;
};

// The S256 challenge of a verifier (RFC 7636): base64url of its SHA-256.
std::string pkce_challenge(std::string_view verifier);

}  // namespace tavik::subscription_runtime
