#include "subscription_runtime/auth_transport.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "subscription_runtime/authorization.hpp"
#include "subscription_runtime/provider_http.hpp"
#include "subscription_runtime/strict_json.hpp"
#include "subscription_runtime/unix_clock.hpp"
#include "utils/form_urlencoded.hpp"

namespace tavik::subscription_runtime {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kTokenPath = "/api/accounts/oauth/token";
constexpr std::string_view kKeySetPath = "/.well-known/jwks.json";
constexpr std::string_view kDiscoveryPath = "/.well-known/openid-configuration";

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// A member that must be a string; the tree's copy is zeroed by the caller.
std::optional<std::string> copied_string(const Json& object, const char* key) {
    const std::string* text = string_member(object, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::expected<std::string, AuthTransportError> resolve(const utils::Url& base, std::string_view path) {
    auto url = utils::parse_url(path, &base);
    if (!url) return std::unexpected(AuthTransportError::InvalidResponse);
    return url->href();
}


}  // namespace

std::string_view auth_transport_error_message(AuthTransportError error) {
    switch (error) {
    case AuthTransportError::IdentityUnverified: return identity_failure_message(IdentityFailure::IdentityUnverified);
    case AuthTransportError::UnknownSigningKey: return identity_failure_message(IdentityFailure::UnknownSigningKey);
    case AuthTransportError::AccountMismatch: return identity_failure_message(IdentityFailure::AccountMismatch);
    case AuthTransportError::Unreachable:
        return "The subscription provider could not be reached. Start a new sign-in.";
    case AuthTransportError::Rejected:
        return "The subscription provider rejected this authorization. Reconnect the account.";
    case AuthTransportError::InvalidResponse: break;
    }
    return "The provider did not return valid subscription permissions or credentials.";
}

AuthTransportError from_identity_failure(IdentityFailure failure) {
    switch (failure) {
    case IdentityFailure::IdentityUnverified: return AuthTransportError::IdentityUnverified;
    case IdentityFailure::UnknownSigningKey: return AuthTransportError::UnknownSigningKey;
    case IdentityFailure::AccountMismatch: return AuthTransportError::AccountMismatch;
    }
    return AuthTransportError::IdentityUnverified;
}

std::string_view revocation_name(Revocation revocation) {
    switch (revocation) {
    case Revocation::Confirmed: return "Confirmed";
    case Revocation::Unconfirmed: return "Unconfirmed";
    case Revocation::LocalOnly: return "LocalOnly";
    }
    return "Unconfirmed";
}

bool bearer_token_type(std::string_view type) {
    static constexpr std::string_view kBearer = "bearer";
    if (type.size() != kBearer.size()) return false;
    for (std::size_t i = 0; i < type.size(); ++i) {
        const char c = type[i] >= 'A' && type[i] <= 'Z' ? static_cast<char>(type[i] - 'A' + 'a') : type[i];
        if (c != kBearer[i]) return false;
    }
    return true;
}

std::vector<std::string> split_scopes(std::string_view scope) {
    std::vector<std::string> scopes;
    std::size_t i = 0;
    while (i < scope.size()) {
        while (i < scope.size() && is_ascii_space(scope[i])) ++i;
        const std::size_t start = i;
        while (i < scope.size() && !is_ascii_space(scope[i])) ++i;
        if (i > start) scopes.emplace_back(scope.substr(start, i - start));
    }
    return scopes;
}

std::expected<TokenReply, AuthTransportError> TokenReply::read(std::string_view body) {
    std::optional<Json> tree = parse_strict_object(body);
    if (!tree) return std::unexpected(AuthTransportError::InvalidResponse);
    TokenReply reply;
    auto access = copied_string(*tree, "access_token");
    auto refresh = copied_string(*tree, "refresh_token");
    auto id = copied_string(*tree, "id_token");
    auto type = copied_string(*tree, "token_type");
    auto scope = copied_string(*tree, "scope");
    const auto expires = tree->find("expires_in");
    const bool complete = access && refresh && id && type && scope && expires != tree->end() &&
                          expires->is_number_unsigned();
    if (complete) {
        reply.access_token = Secret(std::move(*access));
        reply.refresh_token = Secret(std::move(*refresh));
        reply.id_token = Secret(std::move(*id));
        reply.token_type = std::move(*type);
        reply.expires_in = expires->get<std::uint64_t>();
        reply.scope = std::move(*scope);
    }
    for (auto* text : {&access, &refresh, &id}) {
        if (*text) wipe_text(**text);
    }
    wipe_tree(*tree);
    if (!complete) return std::unexpected(AuthTransportError::InvalidResponse);
    return reply;
}

std::expected<TokenSet, AuthTransportError> TokenReply::tokens(TokenReply reply, std::uint64_t now) {
    const std::uint64_t expires_at = now + reply.expires_in;
    if (expires_at <= now) return std::unexpected(AuthTransportError::InvalidResponse);
    if (!bearer_token_type(reply.token_type)) return std::unexpected(AuthTransportError::InvalidResponse);
    for (const Secret* token : {&reply.access_token, &reply.refresh_token, &reply.id_token}) {
        if (token->empty() || !free_of_space_and_controls(token->expose())) {
            return std::unexpected(AuthTransportError::InvalidResponse);
        }
    }
    std::vector<std::string> scopes = split_scopes(reply.scope);
    const auto has = [&](std::string_view wanted) {
        return std::find(scopes.begin(), scopes.end(), wanted) != scopes.end();
    };
    if (!has("resource.invoke") || !has("chatgpt.tokens.use.direct")) {
        return std::unexpected(AuthTransportError::InvalidResponse);
    }
    return TokenSet{std::move(reply.access_token), std::move(reply.refresh_token), std::move(reply.id_token),
                    std::move(scopes), expires_at};
}

std::expected<utils::Url, AuthTransportError> revocation_endpoint(const Discovery& discovery,
                                                                  const utils::Url& base) {
    auto endpoint = utils::parse_url(discovery.revocation_endpoint);
    if (!endpoint) return std::unexpected(AuthTransportError::InvalidResponse);
    if (discovery.issuer != without_trailing_slashes(base.href())) {
        return std::unexpected(AuthTransportError::InvalidResponse);
    }
    if (endpoint->scheme != base.scheme || endpoint->host != base.host || endpoint->port != base.port) {
        return std::unexpected(AuthTransportError::InvalidResponse);
    }
    if (!endpoint->username.empty() || !endpoint->password.empty() || endpoint->query || endpoint->fragment) {
        return std::unexpected(AuthTransportError::InvalidResponse);
    }
    return *std::move(endpoint);
}

std::expected<AuthTransport, AuthTransportError> AuthTransport::create(const ProviderEndpoints& endpoints) {
    auto base = utils::parse_url(endpoints.auth_origin);
    if (!base || (base->scheme != "https" && base->scheme != "http") || !base->host || base->host->empty()) {
        return std::unexpected(AuthTransportError::InvalidResponse);
    }
    return AuthTransport(*std::move(base), endpoints);
}

std::expected<nlohmann::json, AuthTransportError> AuthTransport::fetch_json(std::string_view path,
                                                                            std::optional<Secret> form) const {
    auto url = resolve(base_, path);
    if (!url) return std::unexpected(url.error());
    ProviderHttpRequest request;
    request.method = form ? "POST" : "GET";
    request.url = std::move(*url);
    request.form = std::move(form);
    request.https_only = base_.scheme == "https";
    auto reply = send_provider_request(request);
    if (request.form) request.form->wipe();
    if (!reply) {
        return std::unexpected(reply.error() == ProviderHttpFailure::TooLarge ? AuthTransportError::InvalidResponse
                                                                              : AuthTransportError::Unreachable);
    }
    if (reply->status != 200) return std::unexpected(AuthTransportError::Rejected);
    std::optional<Json> tree = parse_strict_object(reply->body.expose());
    if (!tree) return std::unexpected(AuthTransportError::InvalidResponse);
    return *std::move(tree);
}

std::expected<TokenReply, AuthTransportError> AuthTransport::token_request(Secret form) const {
    auto url = resolve(base_, kTokenPath);
    if (!url) return std::unexpected(url.error());
    ProviderHttpRequest request;
    request.method = "POST";
    request.url = std::move(*url);
    request.form = std::move(form);
    request.https_only = base_.scheme == "https";
    auto reply = send_provider_request(request);
    request.form->wipe();
    if (!reply) {
        return std::unexpected(reply.error() == ProviderHttpFailure::TooLarge ? AuthTransportError::InvalidResponse
                                                                              : AuthTransportError::Unreachable);
    }
    if (reply->status != 200) return std::unexpected(AuthTransportError::Rejected);
    return TokenReply::read(reply->body.expose());
}

std::expected<KeySet, AuthTransportError> AuthTransport::key_set() const {
    auto tree = fetch_json(kKeySetPath, std::nullopt);
    if (!tree) return std::unexpected(tree.error());
    auto keys = read_key_set(tree->dump());
    if (!keys) return std::unexpected(AuthTransportError::InvalidResponse);
    return *std::move(keys);
}

std::expected<VerifiedIdentity, AuthTransportError> AuthTransport::verify_identity(
    const IdentityExpectation& expectation, std::string_view id_token, std::uint64_t now) const {
    auto keys = key_set();
    if (!keys) return std::unexpected(keys.error());
    auto identity = verify_id_token_at(id_token, expectation, *keys, endpoints_, now);
    if (!identity) return std::unexpected(from_identity_failure(identity.error()));
    return *std::move(identity);
}

std::expected<VerifiedTokens, AuthTransportError> AuthTransport::verify(const IdentityExpectation& expectation,
                                                                        TokenReply reply, std::uint64_t now) const {
    auto tokens = TokenReply::tokens(std::move(reply), now);
    if (!tokens) return std::unexpected(tokens.error());
    auto identity = verify_identity(expectation, tokens->id_token.expose(), now);
    if (!identity) return std::unexpected(identity.error());
    return VerifiedTokens{*std::move(tokens), *std::move(identity)};
}

std::expected<VerifiedTokens, AuthTransportError> AuthTransport::exchange(
    const CodeGrant& grant, std::optional<std::string> expected_subject, std::uint64_t now) const {
    auto reply = token_request(Secret(grant.token_form(endpoints_)));
    if (!reply) return std::unexpected(reply.error());
    AppSignIn expectation{{std::move(expected_subject), grant.client_id, std::string(grant.nonce.expose())}};
    auto verified = verify(expectation, *std::move(reply), now);
    wipe_text(expectation.nonce);
    return verified;
}

std::expected<VerifiedTokens, AuthTransportError> AuthTransport::refresh(const VerifiedIdentity& identity,
                                                                         const TokenSet& tokens) const {
    return refresh_at(identity, tokens, unix_now_seconds());
}

std::expected<VerifiedTokens, AuthTransportError> AuthTransport::refresh_at(const VerifiedIdentity& identity,
                                                                            const TokenSet& tokens,
                                                                            std::uint64_t now) const {
    utils::FormPairs pairs{
        {"grant_type", "refresh_token"},
        {"client_id", identity.client_id},
        {"refresh_token", std::string(tokens.refresh_token.expose())},
        {"resource", endpoints_.api_resource},
    };
    Secret form(utils::form_urlencode(pairs));
    for (auto& [key, value] : pairs) wipe_text(value);
    auto reply = token_request(std::move(form));
    if (!reply) return std::unexpected(reply.error());
    return verify(Refresh{identity}, *std::move(reply), now);
}

std::expected<void, AuthTransportError> AuthTransport::revoke_once(const VerifiedIdentity& identity,
                                                                   const TokenSet& tokens) const {
    auto tree = fetch_json(kDiscoveryPath, std::nullopt);
    if (!tree) return std::unexpected(tree.error());
    auto issuer = copied_string(*tree, "issuer");
    auto endpoint_text = copied_string(*tree, "revocation_endpoint");
    if (!issuer || !endpoint_text) return std::unexpected(AuthTransportError::InvalidResponse);
    auto endpoint = revocation_endpoint(Discovery{std::move(*issuer), std::move(*endpoint_text)}, base_);
    if (!endpoint) return std::unexpected(endpoint.error());

    utils::FormPairs pairs{
        {"token", std::string(tokens.refresh_token.expose())},
        {"token_type_hint", "refresh_token"},
        {"client_id", identity.client_id},
    };
    ProviderHttpRequest request;
    request.method = "POST";
    request.url = endpoint->href();
    request.form = Secret(utils::form_urlencode(pairs));
    for (auto& [key, value] : pairs) wipe_text(value);
    request.https_only = base_.scheme == "https";
    request.read_body = false;
    auto reply = send_provider_request(request);
    request.form->wipe();
    if (!reply) return std::unexpected(AuthTransportError::Unreachable);
    if (reply->status != 200) return std::unexpected(AuthTransportError::Rejected);
    return {};
}

Revocation AuthTransport::revoke(const VerifiedIdentity& identity, const TokenSet& tokens) const {
    return revoke_once(identity, tokens) ? Revocation::Confirmed : Revocation::Unconfirmed;
}

}  // namespace tavik::subscription_runtime
