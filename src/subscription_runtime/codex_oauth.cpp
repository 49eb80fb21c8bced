#include "subscription_runtime/codex_oauth.hpp"

#include <nlohmann/json.hpp>

#include "subscription_runtime/authorization.hpp"
#include "subscription_runtime/codex_credential.hpp"
#include "subscription_runtime/strict_json.hpp"
#include "utils/form_urlencoded.hpp"

namespace tavik::subscription_runtime {

namespace {

constexpr std::string_view kCodexTokenPath = "/oauth/token";
constexpr std::size_t kMaxCodexTokenBytes = 65536;

bool token_text(std::string_view token) {
    return !token.empty() && token.size() <= kMaxCodexTokenBytes && free_of_space_and_controls(token);
}

std::expected<CodexTokenReply, AuthTransportError> request(const AuthTransport& transport, Secret form) {
    auto tree = transport.fetch_json(kCodexTokenPath, std::move(form));
    if (!tree) return std::unexpected(tree.error());
    auto reply = CodexTokenReply::read(*tree);
    wipe_tree(*tree);
    return reply;
}

}  // namespace

std::expected<CodexTokenReply, AuthTransportError> CodexTokenReply::read(const nlohmann::json& body) {
    const auto invalid = std::unexpected(AuthTransportError::InvalidResponse);
    CodexTokenReply reply;
    const auto access = body.find("access_token");
    if (access == body.end() || !access->is_string()) return invalid;
    reply.access_token = Secret(access->get<std::string>());
    for (auto [key, slot] :
         {std::pair{"refresh_token", &reply.refresh_token}, std::pair{"id_token", &reply.id_token}}) {
        const auto it = body.find(key);
        if (it == body.end()) continue;
        if (!it->is_string()) return invalid;
        *slot = Secret(it->get<std::string>());
    }
    for (auto [key, slot] : {std::pair{"token_type", &reply.token_type}, std::pair{"scope", &reply.scope}}) {
        const auto it = body.find(key);
        if (it == body.end()) continue;
        if (!it->is_string()) return invalid;
        *slot = it->get<std::string>();
    }
    if (const auto it = body.find("expires_in"); it != body.end()) {
        // A tree built in code holds small counts as signed numbers.
        const bool count = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
        if (!count) return invalid;
        reply.expires_in = it->get<std::uint64_t>();
    }
    return reply;
}

std::expected<VerifiedTokens, AuthTransportError> codex_connection(CodexTokenReply reply,
                                                                   const VerifiedIdentity& identity,
                                                                   const TokenSet* previous, std::uint64_t now,
                                                                   const ProviderEndpoints& endpoints) {
    const auto invalid = std::unexpected(AuthTransportError::InvalidResponse);
    if (reply.token_type && !bearer_token_type(*reply.token_type)) return invalid;
    std::optional<Secret> refresh = reply.refresh_token;
    if (!refresh && previous != nullptr) refresh = previous->refresh_token;
    std::optional<Secret> id = reply.id_token;
    if (!id && previous != nullptr) id = previous->id_token;
    if (!refresh || !id) return invalid;
    if (!token_text(reply.access_token.expose()) || !token_text(refresh->expose()) || !token_text(id->expose())) {
        return invalid;
    }
    Connection connection{identity, TokenSet{std::move(reply.access_token), *std::move(refresh), *std::move(id),
                                             split_scopes(reply.scope.value_or("")), 0}};
    auto credential = CodexCredential::from_managed_at(connection, now, endpoints);
    if (!credential) return invalid;
    std::uint64_t expires_at = credential->expires_at();
    if (reply.expires_in) {
        const std::uint64_t declared = now + *reply.expires_in;
        if (declared <= now) return invalid;
        expires_at = std::min(expires_at, declared);
    }
    connection.tokens.expires_at = expires_at;
    return VerifiedTokens{std::move(connection.tokens), identity};
}

std::expected<VerifiedTokens, AuthTransportError> codex_exchange(const AuthTransport& transport,
                                                                 const CodeGrant& grant,
                                                                 std::optional<std::string> expected_subject,
                                                                 std::uint64_t now) {
    auto reply = request(transport, Secret(grant.token_form(transport.endpoints())));
    if (!reply) return std::unexpected(reply.error());
    if (!reply->id_token) return std::unexpected(AuthTransportError::InvalidResponse);
    CodexSignIn expectation{{std::move(expected_subject), grant.client_id, std::string(grant.nonce.expose())}};
    auto identity = transport.verify_identity(expectation, reply->id_token->expose(), now);
    wipe_text(expectation.nonce);
    if (!identity) return std::unexpected(identity.error());
    return codex_connection(*std::move(reply), *identity, nullptr, now, transport.endpoints());
}

std::expected<VerifiedTokens, AuthTransportError> codex_refresh(const AuthTransport& transport,
                                                                const VerifiedIdentity& identity,
                                                                const TokenSet& tokens, std::uint64_t now) {
    utils::FormPairs pairs{
        {"grant_type", "refresh_token"},
        {"client_id", identity.client_id},
        {"refresh_token", std::string(tokens.refresh_token.expose())},
    };
    Secret form(utils::form_urlencode(pairs));
    for (auto& [key, value] : pairs) wipe_text(value);
    auto reply = request(transport, std::move(form));
    if (!reply) return std::unexpected(reply.error());
    VerifiedIdentity current = identity;
    if (reply->id_token) {
        auto refreshed = transport.verify_identity(Refresh{identity}, reply->id_token->expose(), now);
        if (!refreshed) return std::unexpected(refreshed.error());
        current = *std::move(refreshed);
    }
    return codex_connection(*std::move(reply), current, &tokens, now, transport.endpoints());
}

}  // namespace tavik::subscription_runtime
