#pragma once
// The browser sign-in's loopback listener: a small blocking HTTP server on
// 127.0.0.1 and a port the system picks. The product server sends the
// browser back to "/oauth-callback" with the tokens in the URL fragment; the
// bridge page served there moves them into the query of "/oauth-done",
// which ends the wait and stays open until the sign-in is finished. Each
// listener makes its own random `state`; the sign-in puts it in the
// redirect address, and a sign-in request that does not carry it back is
// answered 404 and changes nothing. Neither request targets nor tokens are
// ever logged.
//
// Also the small helpers other sign-ins share: `open_in_browser`,
// `urlencode` and `parse_query_param`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/runtime.hpp"
#include "server/result_page.hpp"
#include "server/server_error.hpp"

namespace tavik::server::oauth {

struct OauthTokens {
    std::string access_token;                 // never empty
    std::optional<std::string> refresh_token;  // never empty when present
    std::optional<std::int64_t> expires_in;
    login_result_page::Completion completion;  // finishes the tab's held page
};

class Listener {
public:
    struct State;
    explicit Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Listener(Listener&&) noexcept = default;
    Listener& operator=(Listener&&) noexcept = default;
    // Stops accepting; a request still held for its page ends on its own.
    ~Listener();

    // This attempt's random state (64 hex digits), fixed at start.
    const std::string& callback_state() const;

    // The next request, waiting at most `limit`; none when none came, the
    // error text when the server stopped.
    std::expected<std::optional<login_result_page::HeldRequest>, std::string> next(
        std::chrono::steady_clock::duration limit);

private:
    std::shared_ptr<State> state_;
};

// Binds 127.0.0.1:0. OauthAborted "bind: <reason>", "no local addr" or, when
// no random state can be made, "random: generator failed".
std::expected<std::pair<Listener, std::uint16_t>, ServerError> start_listener();

// Opens an http or https address in the default browser (`xdg-open`),
// without waiting for it. Other addresses are refused.
std::expected<void, ServerError> open_in_browser(std::string_view url);

// Every byte other than A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string urlencode(std::string_view text);

// The decoded value of the first `name=` pair of `query`; none when absent.
std::optional<std::string> parse_query_param(std::string_view query, std::string_view name);

// How long a browser sign-in may take.
inline constexpr std::chrono::seconds kCallbackWait{300};

// The waiting loop itself, blocking, with its deadline after `limit`.
std::expected<OauthTokens, ServerError> wait_for_callback_blocking(Listener& listener, const std::string& locale,
                                                                   std::chrono::steady_clock::duration limit);

// Serves the listener on a blocking-pool thread for at most 300 seconds.
runtime::Task<std::expected<OauthTokens, ServerError>> wait_for_callback(Listener listener, std::string locale);

// The bridge page's script (exposed for its hash).
std::string_view bridge_script();

}  // namespace tavik::server::oauth
