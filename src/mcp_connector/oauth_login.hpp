#pragma once
// The browser half of a connector sign-in: the authorization code flow with
// PKCE (S256) against the server discovery found, a loopback listener on
// 127.0.0.1 that receives the browser's redirect and checks its `state`,
// and the code exchanged for tokens. The listener reads the cancel flag at
// least every 200 ms, so a cancelled sign-in frees its port at once even
// when its task was already dropped.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp_connector/oauth.hpp"
#include "mcp_connector/oauth_token.hpp"
#include "mcp_connector/pending_logins.hpp"
#include "runtime/runtime.hpp"
#include "server/oauth_listener.hpp"
#include "server/result_page.hpp"

namespace tavik::mcp_connector::oauth {

enum class SignInMode : std::uint8_t { plain = 0, prompt_login = 1, switch_account = 2 };

inline constexpr std::chrono::seconds kCallbackLimit{300};
inline constexpr std::chrono::milliseconds kCancelPoll{200};

struct Pkce {
    std::string verifier;   // 96 lower-case hex digits
    std::string challenge;  // base64url of its SHA-256, unpadded: 43 characters
};
Pkce pkce();

std::string authorize_url(const AuthorizationServer& server, std::string_view client_id,
                          std::string_view redirect_uri, const Pkce& pkce, std::string_view state,
                          std::string_view scope, std::string_view resource, bool prompt_login);

// Continues from the provider's sign-out page to the authorization request.
struct SessionRestart {
    std::string state;
    std::string authorize_url;
};

struct CallbackCode {
    std::string code;
    server::login_result_page::Completion completion;
};

// Blocking: serves the listener until a callback carries a code, the cancel
// flag is set or `limit` passes.
std::expected<CallbackCode, std::string> wait_for_code_with_restart(server::oauth::Listener& listener,
                                                                    const std::string& state,
                                                                    const std::string& locale,
                                                                    const std::optional<SessionRestart>& restart,
                                                                    const CancelReceiver& cancel,
                                                                    std::chrono::steady_clock::duration limit =
                                                                        kCallbackLimit);

// What a finished browser sign-in gives; its result page stays open for
// the caller to finish once the account is stored (or not).
struct SignedIn {
    TokenSet tokens;
    std::string client_id;
    std::string token_endpoint;
    std::string resource;
    server::login_result_page::Completion completion;
};

// Discovery, the listener, the browser, the callback and the code exchange.
// `client_uri` and `client_metadata_url` are the product's settings.
runtime::Task<std::expected<SignedIn, std::string>> login_steps(std::string endpoint, std::string scope,
                                                                std::string locale, const CancelReceiver& cancel,
                                                                SignInMode mode);

}  // namespace tavik::mcp_connector::oauth
