#pragma once
// One request to the provider's inference endpoints over libcurl, with the
// answer handed to a sink as it arrives: the status and content type once
// the head is in, then each body chunk straight from libcurl's write
// callback, so a streamed response is parsed while it streams.
//
// Never follows a redirect, never retries, 10 s to connect; the request
// stops between reads once the cancel flag is raised or the deadline (an
// instant on the steady clock) has passed, and a sink may stop it too.
// Blocking: callers run it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subscription_runtime/cancel_flag.hpp"
#include "subscription_runtime/secret.hpp"

namespace tavik::subscription_runtime {

struct InferenceHttpRequest {
    std::string method = "GET";  // GET or POST
    std::string url;
    bool https_only = true;
    // Header lines in order; they may hold the bearer token, so they are
    // zeroed when the request is released.
    std::vector<Secret> headers;
    std::optional<std::string> json_body;  // POST only
    // An overall limit of the request's own, if it has one.
    std::optional<std::chrono::milliseconds> timeout;
    const CancelReceiver* cancel = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

class InferenceSink {
public:
    virtual ~InferenceSink() = default;
    // False ends the transfer (the sink has what it needs, or refuses).
    virtual bool head(long status, std::optional<std::string_view> content_type) = 0;
    virtual bool chunk(std::string_view bytes) = 0;
};

enum class InferenceHttpEnd : std::uint8_t {
    Complete,   // the whole body reached the sink
    Stopped,    // the sink ended it
    Failed,     // connecting, sending, a time limit of its own or a broken read
    Cancelled,  // the cancel flag
    Deadline,   // the turn's deadline
};

InferenceHttpEnd send_inference_request(const InferenceHttpRequest& request, InferenceSink& sink);

}  // namespace tavik::subscription_runtime
