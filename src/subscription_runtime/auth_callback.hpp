#pragma once
// The one request the sign-in listener believes: the browser's GET of the
// callback path on 127.0.0.1 at the listener's own port, over HTTP/1.1,
// with exactly one Host line naming that address. The head is read raw
// (no HTTP library in between) so that each of these rules is checked on
// the bytes the browser sent. Any other path is answered 404 and the wait
// goes on; a malformed head is refused.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "subscription_runtime/authorization.hpp"
#include "utils/url.hpp"

namespace tavik::subscription_runtime {

struct ListenerError {
    enum class Kind : std::uint8_t { Authorization, Unavailable, Malformed, Cancelled, TimedOut };
    Kind kind = Kind::Malformed;
    AuthorizationError authorization = AuthorizationError::Unverified;  // Authorization only

    static ListenerError of(Kind kind) { return ListenerError{kind, AuthorizationError::Unverified}; }
    static ListenerError from(AuthorizationError error) { return ListenerError{Kind::Authorization, error}; }
    std::string message() const;
};

inline constexpr std::size_t kMaxCallbackHead = 16384;

// The callback URL (query included) of a request to the callback path,
// nothing for another path, `Malformed` for a head that breaks the rules.
std::expected<std::optional<utils::Url>, ListenerError> parse_callback(std::string_view received,
                                                                        const utils::Url& redirect_uri);

}  // namespace tavik::subscription_runtime
