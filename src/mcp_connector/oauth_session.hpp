#pragma once
// The browser side of a connector sign-in that the rest of it needs to
// know: the provider's sign-out address (OpenID Connect RP-initiated
// logout) that a switch of browser accounts opens first, and whether a
// saved refresh token is an offline token that survives that sign-out.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::mcp_connector::oauth_session {

// The end-session endpoint with client_id, post_logout_redirect_uri and
// state appended to its query; "invalid logout endpoint" when it is no URL.
std::expected<std::string, std::string> logout_url(std::string_view end_session_endpoint, std::string_view client_id,
                                                   std::string_view post_logout_redirect_uri, std::string_view state);

// A JWT refresh token whose payload's "typ" is "Offline".
bool offline_refresh(const std::optional<std::string>& refresh_token);

}  // namespace tavik::mcp_connector::oauth_session
