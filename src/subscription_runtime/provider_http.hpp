#pragma once
// One request to the subscription provider over libcurl, held to the rules
// every provider exchange shares: redirects are never followed (a token
// endpoint that answers 302 is refused, not chased), nothing is retried,
// 10 s to connect and 30 s in all, https only when the configured base is
// https. The body is read only for a 200 answer and only up to a limit; the
// buffer that held it is zeroed on every path, since it carries tokens.
//
// Blocking: callers run it off the asynchronous workers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "subscription_runtime/secret.hpp"

namespace tavik::subscription_runtime {

enum class ProviderHttpFailure : std::uint8_t {
    Unreachable,  // connecting, TLS, a time limit or a broken body
    TooLarge,     // a declared or received body past the limit
};

struct ProviderHttpRequest {
    std::string method = "GET";  // GET or POST
    std::string url;
    // An application/x-www-form-urlencoded body (POST only).
    std::optional<Secret> form;
    bool https_only = true;
    bool read_body = true;  // false: only the status matters
    std::size_t max_body_bytes = 262144;
};

struct ProviderHttpReply {
    long status = 0;
    Secret body;  // empty unless the status is 200 and the body was asked for
};

std::expected<ProviderHttpReply, ProviderHttpFailure> send_provider_request(const ProviderHttpRequest& request);

}  // namespace tavik::subscription_runtime
