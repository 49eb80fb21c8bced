#pragma once
// The agent's one way onto the web: a request to a validated public address,
// connected only to addresses that were checked after the name was
// resolved (so a name cannot be re-pointed between the check and the
// connection), with redirects followed one by one through the same checks,
// throttling answers retried a few times and the body bounded.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"
#include "utils/url.hpp"

namespace tavik::commands::agent_tools::web {

// The addresses (IPv4 or IPv6 literals) a host name resolves to, or the
// lookup's failure text.
using Resolver = std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host)>;
// Whether the application may connect to a resolved address.
using AddressCheck = std::function<bool(const std::string& address)>;
// Waits between a throttling answer and the next attempt.
using Sleeper = std::function<runtime::Task<void>(std::chrono::milliseconds)>;

// The system's resolver (getaddrinfo). Blocking.
std::expected<std::vector<std::string>, std::string> system_resolve(const std::string& host);

inline constexpr std::size_t kMaxWebBody = 10'485'760;
inline constexpr int kMaxWebRedirects = 5;
inline constexpr int kMaxThrottleRetries = 3;

// The product's web address named in the agent web tools' User-Agent.
inline constexpr std::string_view kProductWebAddress = "https://tavik.app";
// "Tavik/0.80.0 (<web address>; desktop video editor agent web tools)".
std::string web_user_agent();

// Where a 2xx body goes instead of `WebResponse::body`, so a large body
// never has to sit in memory. Both calls run on the blocking pool, inside
// the transfer, and only for the answer that is returned (never for a
// redirect, a throttling answer or an error page).
struct BodySink {
    // Once, before the first byte, with the answer's Content-Type (absent
    // when missing or not visible ASCII text). False: the body is not read
    // and the request fails with "web response declined".
    std::function<bool(const std::optional<std::string>& content_type)> start;
    // Each piece of the body in order, already within `max_body`. False
    // stops the transfer: "failed to store web response".
    std::function<bool(std::string_view bytes)> write;
};

enum class WebMethod { get, post };

// One extra request header, name and value as sent.
using WebHeader = std::pair<std::string, std::string>;

struct RequestOptions {
    // A POST sends `body` (also when empty); a GET sends none. A 301, 302
    // or 303 answer to a POST is followed with a GET without the body or
    // its Content-* headers; a 307 or 308 repeats the POST.
    WebMethod method = WebMethod::get;
    std::string body;
    // Sent on every hop beside the User-Agent; Authorization, Cookie and
    // Proxy-Authorization are dropped once a redirect leaves the origin.
    std::vector<WebHeader> headers;
    Resolver resolve = system_resolve;
    AddressCheck allowed;  // empty: public addresses only (is_public_ip)
    std::size_t max_body = kMaxWebBody;
    std::chrono::milliseconds timeout{30000};          // per attempt: connect, headers and body
    std::chrono::milliseconds connect_timeout{10000};
    Sleeper sleep;  // empty: runtime::sleep_for
    std::optional<BodySink> body_sink;  // none: the body is kept in `WebResponse::body`
};

struct WebResponse {
    utils::Url url;  // after the redirects that were followed
    std::string body;  // empty when a body sink took it
    // The answer's Content-Type when present and visible ASCII text.
    std::optional<std::string> content_type;
};

// The wait before retry `retry` (1, 2 or 3) after a 429 or 503: the
// Retry-After seconds when the header is a plain unsigned number (a "+"
// allowed), else 1.5 s times the retry number; never more than 8 s.
std::chrono::milliseconds throttle_wait(std::optional<std::string_view> retry_after, int retry);

// The checked addresses of `host`: an address literal as it stands, a name
// through the resolver; "DNS lookup failed: {}", "DNS lookup returned no
// addresses", "DNS resolved to a private or reserved target" (when any one
// of them fails the check). Blocking.
std::expected<std::vector<std::string>, std::string> resolve_public_addresses(const std::string& host,
                                                                              const RequestOptions& options);

// A GET or POST of `url` (validated by the caller or built from a fixed
// address). Failures: "invalid request header: {}" (a name that is no
// header token, or a value with a control character), the host and
// resolution messages, "failed to build web client:
// {}", "web request failed: {}", "too many redirects", "redirect has no
// Location header", "redirect Location is not valid text", "invalid
// redirect URL: {}", a redirect target's validation message, "web response
// exceeds {} bytes" (also when the announced length is past the bound,
// before the body is read), the body sink's "web response declined" and
// "failed to store web response", "failed to read web response: {}", "web
// request returned HTTP {}" (code and reason phrase). Name resolution and
// the transfers run on the blocking pool.
runtime::Task<std::expected<WebResponse, std::string>> request_public(utils::Url url, RequestOptions options);

}  // namespace tavik::commands::agent_tools::web
