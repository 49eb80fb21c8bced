#pragma once
// Signing in and out and the profile, as operations of the shared client:
// the one-time code by e-mail, the browser sign-in through the server's
// Google flow with the loopback listener, the signed-in account and its
// profile, and logout. Every /v0/auth/ exchange turns an unexpected answer
// into BadStatus with `bad_status` (server/server_error.hpp). Tokens are never logged.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/http_client.hpp"
#include "server/server_error.hpp"
#include "server/types.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::auth {

// The answer of the server check command, written as a bare string.
enum class AuthStatus { Ok, Unauthorized };

// The request with "Authorization: Bearer <access token>", expired or not;
// NotAuthenticated when no access token is held (nothing is refreshed and
// the API key is never used).
std::expected<Request, ServerError> attach_bearer(const TavikServerClient& client, Request request);

// POST /v0/auth/otp/request; any 2xx is success.
runtime::Task<std::expected<void, ServerError>> request_otp(const TavikServerClient& client, std::string email,
                                                            std::string locale);
// POST /v0/auth/otp/verify, then installs the grant under the refresh lock
// (unless a sign-in or logout came between) and caches the user.
runtime::Task<std::expected<types::UserResponse, ServerError>> verify_otp(const TavikServerClient& client,
                                                                          std::string email, std::string code,
                                                                          std::string locale);
// GET /v0/auth/me once; and inside the request frame.
runtime::Task<std::expected<types::UserResponse, ServerError>> get_me_once(const TavikServerClient& client,
                                                                           std::string locale);
runtime::Task<std::expected<types::UserResponse, ServerError>> get_me(const TavikServerClient& client,
                                                                      std::string locale);
// PATCH /v0/auth/profile once; and inside the request frame.
runtime::Task<std::expected<types::UserResponse, ServerError>> update_profile_once(const TavikServerClient& client,
                                                                                   types::ProfileUpdateBody body,
                                                                                   std::string locale);
runtime::Task<std::expected<types::UserResponse, ServerError>> update_profile(const TavikServerClient& client,
                                                                              types::ProfileUpdateBody body,
                                                                              std::string locale);
// GET /v0/auth/profile-options?locale=…: the server's JSON unchanged.
runtime::Task<std::expected<nlohmann::json, ServerError>> profile_options(const TavikServerClient& client,
                                                                          std::string locale);
// The browser sign-in: listener with its own state, browser, wait (at most
// 300 s), tokens, then one GET /v0/auth/me with them; only tokens the server
// confirmed are stored. The browser tab shows the outcome.
runtime::Task<std::expected<types::UserResponse, ServerError>> google_login(const TavikServerClient& client,
                                                                            std::string locale);
// POST /v0/auth/logout (its outcome ignored), then under the refresh lock:
// a new generation, no tokens, no cached identity, an empty cookie jar
// (saved in the background). Fails only when the jar cannot be emptied.
runtime::Task<std::expected<void, ServerError>> logout(const TavikServerClient& client);

}  // namespace tavik::server::auth

template <>
struct tavik::json::Codec<tavik::server::auth::AuthStatus>
    : tavik::json::Enum<tavik::server::auth::AuthStatus, "AuthStatus"> {
    using S = tavik::server::auth::AuthStatus;
    static constexpr auto variants = names<S>({{S::Ok, "ok"}, {S::Unauthorized, "unauthorized"}});
};
