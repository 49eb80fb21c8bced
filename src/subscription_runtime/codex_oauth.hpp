#pragma once
// The tokens of a sign-in made with the Codex CLI's client. Its token
// endpoint lives at another path and may answer with nothing but a new
// access token, so the reply is read leniently: the previous refresh and
// identity tokens stay when the reply leaves them out. What it cannot skip
// is the check of the new access token itself: it must name the verified
// identity's ChatGPT account and subject and stay valid for more than a
// minute, or nothing is kept.
//
// Same transport, limits, error kinds and messages as the app's own client
// (auth_transport.hpp); blocking like it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "subscription_runtime/auth_transport.hpp"

namespace tavik::subscription_runtime {

struct CodexTokenReply {
    Secret access_token;
    std::optional<Secret> refresh_token;
    std::optional<Secret> id_token;
    std::optional<std::string> token_type;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> scope;

    static std::expected<CodexTokenReply, AuthTransportError> read(const nlohmann::json& body);
};

// The identity with its new token set, built from the reply and, for what
// the reply leaves out, the previous set.
std::expected<VerifiedTokens, AuthTransportError> codex_connection(CodexTokenReply reply,
                                                                   const VerifiedIdentity& identity,
                                                                   const TokenSet* previous, std::uint64_t now,
                                                                   const ProviderEndpoints& endpoints);

std::expected<VerifiedTokens, AuthTransportError> codex_exchange(const AuthTransport& transport,
                                                                 const CodeGrant& grant,
                                                                 std::optional<std::string> expected_subject,
                                                                 std::uint64_t now);
// `now` is when the refresh started.
std::expected<VerifiedTokens, AuthTransportError> codex_refresh(const AuthTransport& transport,
                                                                const VerifiedIdentity& identity,
                                                                const TokenSet& tokens, std::uint64_t now);

}  // namespace tavik::subscription_runtime
