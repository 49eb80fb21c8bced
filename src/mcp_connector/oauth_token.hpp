#pragma once
// The OAuth token request of the connectors, shared by the sign-in (the
// authorization code grant) and the sessions' renewal of an expired access
// token (the refresh grant): one form POST and the token reply read into
// the token set that is saved with the account.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "utils/form_urlencoded.hpp"
#include "utils/json/json.hpp"

namespace tavik::mcp_connector::oauth {

struct TokenReply {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_in;
    std::optional<std::string> id_token;
};

struct TokenSet {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_at;  // Unix seconds
    std::optional<std::string> account;      // from the ID token's claims
    bool operator==(const TokenSet&) const = default;
};

// POSTs the pairs, in order, form-encoded. Tokens and codes only travel
// over https or to this machine: any other endpoint is refused unsent.
runtime::Task<std::expected<TokenSet, std::string>> token_request(std::string token_endpoint,
                                                                  utils::FormPairs form);

}  // namespace tavik::mcp_connector::oauth

template <>
struct tavik::json::Codec<tavik::mcp_connector::oauth::TokenReply>
    : tavik::json::Record<tavik::mcp_connector::oauth::TokenReply, "TokenReply"> {
    using T = tavik::mcp_connector::oauth::TokenReply;
    static constexpr auto fields = std::tuple{
        field<"access_token">(&T::access_token),
        field<"refresh_token">(&T::refresh_token),
        field<"expires_in">(&T::expires_in),
        field<"id_token">(&T::id_token),
    };
};

TAVIK_JSON_EXTERN(tavik::mcp_connector::oauth::TokenReply);
