#pragma once
// One hosted chat turn: the POST to /v0/agent/chat/stream and the read loop
// over its event stream (`forward_sse`), which passes each event through
// the tool-call timecode rewrite, the completion judge and the native tool
// handler before it reaches the page, and reports the turn's end.
//
// The request goes out once (no re-authentication), for the account
// captured at the turn's start, with a 3-hour limit on the whole exchange.
// The read loop looks at the turn's cancel flag every 250 ms and ends a
// stream that has sent nothing for 35 minutes.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/agent_chat.hpp"
#include "server/http_client.hpp"
#include "server/server_error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::agent {

inline constexpr std::chrono::seconds kChatStreamTimeout{10800};
inline constexpr std::chrono::seconds kStreamIdleLimit{2100};
inline constexpr std::chrono::milliseconds kStreamTick{250};

// One step of a streamed body: some bytes, the end, a transport failure, or
// nothing within the tick.
struct BodyFrame {
    enum class Kind { data, end, error, tick };
    Kind kind = Kind::tick;
    std::string bytes;  // data: the chunk; error: the transport's text
};

// A streamed response body, read by one task.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // The next frame, or a tick frame when none arrives within `tick`.
    virtual runtime::Task<BodyFrame> next(std::chrono::milliseconds tick) = 0;
};

struct StreamTiming {
    std::chrono::milliseconds tick = kStreamTick;
    std::chrono::steady_clock::duration idle_limit = kStreamIdleLimit;
    // The clock the idle limit is judged by; tests inject one.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// What the read loop does with a payload besides judging it, and where
// the turn's events go. Empty members: no rewrite, no native tools, the
// page through emit_chunk and emit_done.
struct StreamHooks {
    // The tool-call timecode rewrite; answers the payload to use.
    std::function<runtime::Task<std::string>(std::string payload)> rewrite;
    // Native tool calls: true when the payload was handled (and must not
    // reach the page); an error ends the turn without a done event.
    std::function<runtime::Task<std::expected<bool, ServerError>>(std::string payload,
                                                                  std::shared_ptr<std::set<std::string>> handled)>
        native;
    // The payload is valid only during the call.
    std::function<void(std::string_view payload)> chunk;
    std::function<void(bool ok, std::optional<std::string> error)> done;
};

// The read loop over a 2xx answer's body.
runtime::Task<std::expected<void, ServerError>> forward_sse(platform::AppHandle* app, ChunkSource& body,
                                                             StreamHooks hooks, StreamTiming timing = {});

// The ending of a broken or silent stream: done with ok false, and the
// error that ends the loop (the server's own error when it reported one).
ServerError end_with_transport_error(const StreamHooks& hooks, platform::AppHandle* app,
                                     const std::optional<std::string>& server_error, const std::string& transport);

// "502 Bad Gateway: upstream down": the status, its reason phrase, the body.
std::string status_error_text(long status, std::string_view body);

// The hosted turn (the chat turn command runs it inside the turn's scope).
struct HostedTurnOptions {
    StreamHooks hooks;
    StreamTiming timing;
    // The exchange's limit; tests shorten it.
    std::chrono::milliseconds timeout = kChatStreamTimeout;
    // Registers the turn for steering while it runs (the local agent
    // drivers' inbox), given the turn's window; what it answers is held
    // until the turn ends. None: the turn cannot be steered.
    std::function<std::shared_ptr<void>(const AgentChatStreamRequest& request, const std::string& window_label,
                                        const AccountBearer& bearer)>
        register_steering;
};
runtime::Task<std::expected<void, ServerError>> agent_chat_stream(platform::AppHandle* app,
                                                                   const TavikServerClient& client,
                                                                   AgentChatStreamRequest request,
                                                                   AccountBearer bearer, HostedTurnOptions options);

// A streamed exchange on a thread of its own (not the blocking pool, which
// a turn's native tools need): its head, then its body frames.
// The transfer stops (within the HTTP client's progress interval) once the
// reader is gone. At most `max_queued` bytes wait for the reader; the
// transfer waits while that many do.
class StreamedExchange : public ChunkSource {
public:
    struct Head {
        long status = 0;
        Headers headers;
    };
    static std::shared_ptr<StreamedExchange> start(const HttpClient& http, Request request,
                                                   std::size_t max_queued = std::size_t{8} << 20);
    ~StreamedExchange() override;

    // The answer's head, or the send failure's text when none arrived.
    runtime::Task<std::expected<Head, std::string>> head();
    // The head if it came within `tick`, none if not yet, or why the
    // exchange ended without one.
    runtime::Task<std::expected<std::optional<Head>, std::string>> poll_head(std::chrono::milliseconds tick);
    runtime::Task<BodyFrame> next(std::chrono::milliseconds tick) override;

    struct Shared;

private:
    explicit StreamedExchange(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavik::server::agent
