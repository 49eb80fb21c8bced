#pragma once
// The agent's one way onto the web: a GET of a validated public address,
// connected only to addresses that were checked after the name was
// resolved (so a name cannot be re-pointed between the check and the
// connection), with redirects followed one by one through the same checks
// and the body bounded.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "utils/url.hpp"

namespace tavik::commands::agent_tools::web {

// The addresses (IPv4 or IPv6 literals) a host name resolves to, or the
// lookup's failure text.
using Resolver = std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host)>;
// Whether the application may connect to a resolved address.
using AddressCheck = std::function<bool(const std::string& address)>;

// The system's resolver (getaddrinfo).
std::expected<std::vector<std::string>, std::string> system_resolve(const std::string& host);

inline constexpr std::size_t kMaxWebBody = std::size_t{16} * 1024 * 1024;
inline constexpr int kMaxWebRedirects = 5;

struct RequestOptions {
    Resolver resolve = system_resolve;
    AddressCheck allowed;  // empty: public addresses only (is_public_ip)
    std::size_t max_body = kMaxWebBody;
    std::chrono::milliseconds timeout{30000};
};

// The response body of a GET of `url` (validated by the caller). Failures:
// "DNS lookup returned no addresses", "DNS lookup failed: {}", "DNS
// resolved to a private or reserved target", "web response exceeds {}
// bytes", "web request failed with HTTP status {}", "too many redirects",
// a redirect target's validation message, "failed to read web response:
// {}". Blocking.
std::expected<std::string, std::string> request_public_blocking(const utils::Url& url, const RequestOptions& options);

// request_public_blocking on the blocking pool.
runtime::Task<std::expected<std::string, std::string>> request_public(utils::Url url, RequestOptions options);

}  // namespace tavik::commands::agent_tools::web
