#include "server/agent_chat_stream.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "base/fatal_signal.hpp"

#include "runtime/wake_signal.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_sse.hpp"
#include "server/agent_turns.hpp"
#include "server/client.hpp"
#include "utils/http_download.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::server::agent {

namespace {

constexpr std::string_view kChatStreamLogTarget = "tavik_app_lib::server::agent_sse";
// An error answer's body is kept up to this size for its message.
constexpr std::size_t kMaxStreamErrorBodyBytes = std::size_t{1} << 20;

void stream_send_chunk(const StreamHooks& hooks, platform::AppHandle* app, std::string_view payload) {
    if (hooks.chunk) {
        hooks.chunk(payload);
    } else {
        emit_chunk(app, std::string(payload));
    }
}

void stream_send_done(const StreamHooks& hooks, platform::AppHandle* app, bool ok, std::optional<std::string> error) {
    if (hooks.done) {
        hooks.done(ok, std::move(error));
    } else {
        emit_done(app, ok, std::move(error));
    }
}

}  // namespace

std::string status_error_text(long status, std::string_view body) {
    std::string text = std::to_string(status);
    const std::string_view phrase = utils::http_reason_phrase(static_cast<int>(status));
    if (!phrase.empty()) {
        text += ' ';
        text += phrase;
    }
    text += ": ";
    text += body;
    return text;
}

ServerError end_with_transport_error(const StreamHooks& hooks, platform::AppHandle* app,
                                     const std::optional<std::string>& server_error, const std::string& transport) {
    if (!server_error) {
        ServerError error = ServerError::network(transport);
        stream_send_done(hooks, app, false, error.to_string());
        return error;
    }
    log::warn(kChatStreamLogTarget, "agent stream transport failed after a server error",
              {{"transport_error", transport}});
    stream_send_done(hooks, app, false, *server_error);
    return ServerError::network(*server_error);
}

namespace {

// How a plain run over a chunk's payloads ended.
struct StreamDrain {
    enum class End { chunk_done, cancelled, failed, tool_call };
    End end = End::chunk_done;
    sse::CutPayload payload;  // tool_call: the payload a hook must see
    std::string error;        // failed: why
};

// Judges and sends the chunk's payloads in order, checking for a stop
// before each, until the chunk is used up or a possible tool call meets a
// rewrite or native hook (which the caller awaits). Only tool calls are
// rewritten or run; the hints are exact for every other payload. A plain
// function, so the common path stays out of the coroutine's frame.
StreamDrain stream_drain_plain(sse::EventCutter& cutter, sse::StreamCompletion& completion, const StreamHooks& hooks,
                               platform::AppHandle* app) {
    const bool hooked = static_cast<bool>(hooks.rewrite) || static_cast<bool>(hooks.native);
    for (;;) {
        // A cancel during a rewrite or a tool sends nothing more of this
        // chunk to the page.
        if (turn::stream_cancel_requested()) return {StreamDrain::End::cancelled, {}, {}};
        const auto cut = cutter.next_payload();
        if (!cut) return {StreamDrain::End::chunk_done, {}, {}};
        if (hooked && (cut->hints & sse::kHintToolCall) != 0) return {StreamDrain::End::tool_call, *cut, {}};
        if (auto observed = completion.observe(cut->data, cut->hints); !observed) {
            return {StreamDrain::End::failed, {}, std::move(observed.error())};
        }
        stream_send_chunk(hooks, app, cut->data);
    }
}

}  // namespace

runtime::Task<std::expected<void, ServerError>> forward_sse(platform::AppHandle* app, ChunkSource& body,
                                                             StreamHooks hooks, StreamTiming timing) {
    sse::EventCutter cutter;
    sse::StreamCompletion completion;
    auto handled = std::make_shared<std::set<std::string>>();
    std::string rewritten;  // a tool call after the timecode rewrite
    auto last_activity = timing.now();
    for (;;) {
        if (turn::stream_cancel_requested()) {
            stream_send_done(hooks, app, true, std::nullopt);
            co_return std::expected<void, ServerError>();
        }
        auto reading = body.next(timing.tick);
        BodyFrame frame = co_await std::move(reading);
        switch (frame.kind) {
            case BodyFrame::Kind::tick:
                if (timing.now() - last_activity < timing.idle_limit) continue;
                co_return std::unexpected(
                    end_with_transport_error(hooks, app, completion.error, "The server stopped responding."));
            case BodyFrame::Kind::error:
                co_return std::unexpected(end_with_transport_error(hooks, app, completion.error, frame.bytes));
            case BodyFrame::Kind::data:
                last_activity = timing.now();
                (void)cutter.feed(frame.bytes);
                break;
            case BodyFrame::Kind::end:
                cutter.end();
                break;
        }
        for (;;) {
            // The payloads that need no waiting go out in a plain loop; it
            // stops at a tool call that a hook must see.
            StreamDrain drained = stream_drain_plain(cutter, completion, hooks, app);
            if (drained.end == StreamDrain::End::chunk_done) break;
            if (drained.end == StreamDrain::End::cancelled) {
                stream_send_done(hooks, app, true, std::nullopt);
                co_return std::expected<void, ServerError>();
            }
            if (drained.end == StreamDrain::End::failed) {
                co_return std::unexpected(end_with_transport_error(hooks, app, completion.error, drained.error));
            }
            // A view into the cutter, which stays put until the next
            // payload is asked for.
            std::string_view payload = drained.payload.data;
            unsigned hints = drained.payload.hints;
            if (hooks.rewrite) {
                auto rewriting = hooks.rewrite(std::string(payload));
                rewritten = co_await std::move(rewriting);
                payload = rewritten;
                hints = sse::type_hints(payload);
            }
            if (auto observed = completion.observe(payload, hints); !observed) {
                co_return std::unexpected(end_with_transport_error(hooks, app, completion.error, observed.error()));
            }
            if (hooks.native) {
                auto handling = hooks.native(std::string(payload), handled);
                std::expected<bool, ServerError> outcome = co_await std::move(handling);
                if (!outcome) co_return std::unexpected(std::move(outcome.error()));
                if (*outcome) continue;
            }
            stream_send_chunk(hooks, app, payload);
        }
        if (frame.kind == BodyFrame::Kind::end) {
            if (auto finished = completion.finish(); !finished) {
                stream_send_done(hooks, app, false, finished.error());
                co_return std::unexpected(ServerError::network(finished.error()));
            }
            stream_send_done(hooks, app, true, std::nullopt);
            co_return std::expected<void, ServerError>();
        }
        if (cutter.over_limit()) {
            co_return std::unexpected(end_with_transport_error(
                hooks, app, completion.error, "the agent stream sent an event larger than 16 MiB"));
        }
    }
}

// ---- The streamed exchange ---------------------------------------------------

struct StreamedExchange::Shared {
    std::mutex mutex;
    std::condition_variable room;                 // the transfer waits here while the queue is full
    std::optional<Head> head;                     // guarded by mutex
    std::deque<std::string> chunks;               // guarded by mutex
    std::size_t queued = 0;                       // guarded by mutex
    std::optional<std::string> failure;           // guarded by mutex; set when the transfer failed
    bool finished = false;                        // guarded by mutex
    bool abandoned = false;                       // guarded by mutex
    std::size_t max_queued = 0;
    runtime::WakeSignal wake;
};

namespace {

// Streamed transfers run on threads of their own, one each, not on the
// blocking pool: a hosted turn's stream stays open for as long as the turn
// (up to three hours), and as many turns run as there are chat sessions.
// On the pool, enough of them would hold every thread, and a turn waiting
// for its native web tool (which needs the pool) would wait on its own
// stream's neighbours while the server waits for the tool's result.
class StreamTransferThreads {
public:
    void run(const std::shared_ptr<StreamedExchange::Shared>& shared, std::function<void()> work) {
        std::lock_guard lock(mutex_);
        // Threads whose transfer is over are joined as new ones start, so
        // only running transfers hold one.
        for (auto it = running_.begin(); it != running_.end();) {
            if (it->over->load()) {
                it->thread.join();
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
        auto over = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([over, work = std::move(work)] {
            pthread_setname_np(pthread_self(), "tavik-agent-sse");
            fatal_signal::prepare_thread();
            work();
            over->store(true);
        });
        running_.push_back(Running{std::move(thread), std::move(over), shared});
    }

    // At exit: every transfer still running is abandoned, which stops it
    // within the client's progress interval, and waited for.
    ~StreamTransferThreads() {
        std::lock_guard lock(mutex_);
        for (auto& running : running_) {
            if (auto shared = running.shared.lock()) {
                {
                    std::lock_guard held(shared->mutex);
                    shared->abandoned = true;
                }
                shared->room.notify_all();
            }
        }
        for (auto& running : running_) running.thread.join();
    }

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> over;
        std::weak_ptr<StreamedExchange::Shared> shared;
    };
    std::mutex mutex_;
    std::vector<Running> running_;  // guarded by mutex_
};

StreamTransferThreads& stream_transfer_threads() {
    static StreamTransferThreads threads;
    return threads;
}

}  // namespace

std::shared_ptr<StreamedExchange> StreamedExchange::start(const HttpClient& http, Request request,
                                                          std::size_t max_queued) {
    auto shared = std::make_shared<Shared>();
    shared->max_queued = max_queued;
    request.on_answer_head = [shared](long status, const Headers& headers) {
        {
            std::lock_guard lock(shared->mutex);
            shared->head = Head{status, headers};
        }
        shared->wake.notify();
    };
    request.body_sink = [shared](std::string_view bytes) {
        std::unique_lock lock(shared->mutex);
        while (!shared->abandoned && shared->queued >= shared->max_queued) {
            shared->room.wait_for(lock, std::chrono::milliseconds(250));
        }
        if (shared->abandoned) return false;
        shared->chunks.emplace_back(bytes);
        shared->queued += bytes.size();
        lock.unlock();
        shared->wake.notify();
        return true;
    };
    request.keep_going = [shared] {
        std::lock_guard lock(shared->mutex);
        return !shared->abandoned;
    };
    // The client is copied into the work: the transfer may outlive the
    // reader by up to the client's progress interval.
    stream_transfer_threads().run(shared, [shared, http, request = std::move(request)] {
        // Nothing may escape a thread of its own; the reader is told.
        std::expected<HttpResponse, std::string> sent = std::unexpected(std::string("the transfer failed"));
        try {
            sent = http.send(request);
        } catch (const std::exception& error) {
            sent = std::unexpected(std::string("the transfer failed: ") + error.what());
        }
        {
            std::lock_guard lock(shared->mutex);
            if (!sent) shared->failure = sent.error();
            if (sent && !shared->head) shared->head = Head{sent->status, sent->headers};
            shared->finished = true;
        }
        shared->wake.notify();
    });
    return std::shared_ptr<StreamedExchange>(new StreamedExchange(std::move(shared)));
}

StreamedExchange::~StreamedExchange() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->abandoned = true;
    }
    shared_->room.notify_all();
}

runtime::Task<std::expected<StreamedExchange::Head, std::string>> StreamedExchange::head() {
    for (;;) {
        auto polling = poll_head(std::chrono::milliseconds(250));
        std::expected<std::optional<Head>, std::string> polled = co_await std::move(polling);
        if (!polled) co_return std::unexpected(std::move(polled.error()));
        if (*polled) co_return std::move(**polled);
    }
}

runtime::Task<std::expected<std::optional<StreamedExchange::Head>, std::string>> StreamedExchange::poll_head(
    std::chrono::milliseconds tick) {
    using Polled = std::expected<std::optional<Head>, std::string>;
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->head) co_return Polled(*shared_->head);
            if (shared_->finished) co_return std::unexpected(shared_->failure.value_or("no answer"));
        }
        if (attempt == 0) co_await shared_->wake.wait_for(tick);
    }
    co_return Polled(std::nullopt);
}

runtime::Task<BodyFrame> StreamedExchange::next(std::chrono::milliseconds tick) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->chunks.empty()) {
                BodyFrame frame{BodyFrame::Kind::data, std::move(shared_->chunks.front())};
                shared_->chunks.pop_front();
                shared_->queued -= frame.bytes.size();
                shared_->room.notify_one();
                co_return frame;
            }
            if (shared_->finished) {
                if (shared_->failure) co_return BodyFrame{BodyFrame::Kind::error, *shared_->failure};
                co_return BodyFrame{BodyFrame::Kind::end, {}};
            }
        }
        if (attempt == 0) {
            const bool woken = co_await shared_->wake.wait_for(tick);
            if (!woken) co_return BodyFrame{BodyFrame::Kind::tick, {}};
        }
    }
    co_return BodyFrame{BodyFrame::Kind::tick, {}};
}

// ---- The hosted turn ---------------------------------------------------------

namespace {

enum class HostedWaitEnd { arrived, cancelled, idle };

// The wait for the answer's head, which for an event stream comes with the
// first event: a Stop or a silent server ends it like they end the read.
runtime::Task<std::expected<StreamedExchange::Head, HostedWaitEnd>> wait_for_stream_head(
    StreamedExchange& exchange, const StreamTiming& timing, std::string& failure) {
    const auto started = timing.now();
    for (;;) {
        if (turn::stream_cancel_requested()) co_return std::unexpected(HostedWaitEnd::cancelled);
        auto polling = exchange.poll_head(timing.tick);
        auto polled = co_await std::move(polling);
        if (!polled) {
            failure = std::move(polled.error());
            co_return std::unexpected(HostedWaitEnd::arrived);
        }
        if (*polled) co_return std::move(**polled);
        if (timing.now() - started >= timing.idle_limit) co_return std::unexpected(HostedWaitEnd::idle);
    }
}

// An error answer's body as text, bounded; a failure to read gives what
// arrived before it. Reading stops at the bound, at a Stop and when the
// server goes silent.
runtime::Task<std::string> read_stream_error_body(StreamedExchange& exchange, const StreamTiming& timing) {
    std::string text;
    auto last_activity = timing.now();
    for (;;) {
        if (turn::stream_cancel_requested()) break;
        BodyFrame frame = co_await exchange.next(timing.tick);
        if (frame.kind == BodyFrame::Kind::data) {
            last_activity = timing.now();
            text.append(frame.bytes, 0, kMaxStreamErrorBodyBytes - text.size());
            if (text.size() >= kMaxStreamErrorBodyBytes) break;
            continue;
        }
        if (frame.kind == BodyFrame::Kind::tick) {
            if (timing.now() - last_activity >= timing.idle_limit) break;
            continue;
        }
        if (frame.kind == BodyFrame::Kind::error) text.clear();
        break;
    }
    std::string decoded;
    std::string tail;
    sse::append_utf8_lossy(decoded, tail, text, true);
    co_return decoded;
}

}  // namespace

runtime::Task<std::expected<void, ServerError>> agent_chat_stream(platform::AppHandle* app,
                                                                   const TavikServerClient& client,
                                                                   AgentChatStreamRequest request,
                                                                   AccountBearer bearer, HostedTurnOptions options) {
    using Result = std::expected<void, ServerError>;
    const bool current = co_await client.account_bearer_is_current(bearer);
    if (!current) co_return std::unexpected(ServerError::auth_session_changed());

    std::shared_ptr<void> steering;
    if (options.register_steering) {
        const auto message_id = turn::active_agent_message_id();
        if (const auto window = turn::turn_window(message_id)) {
            steering = options.register_steering(request, *window, bearer);
        }
    }

    Request http_request;
    http_request.method = "POST";
    http_request.url = bearer.base_url + "/v0/agent/chat/stream";
    // The client keeps the bearer out of everything it logs.
    http_request.bearer = bearer.access_token;
    http_request.headers = {{"X-Tavik-Video-Label-Ids", "1"}, {"X-Tavik-Stream-Idle-Timeout", "1"}};
    const ChatInputBody body = ChatInputBody::from_request(request);
    auto body_text = body.to_text();
    if (!body_text) co_return std::unexpected(ServerError::from_json(body_text.error()));
    http_request.json_body = std::move(*body_text);
    http_request.timeout = options.timeout;

    auto exchange = StreamedExchange::start(client.http(), std::move(http_request));
    std::string head_failure;
    auto waiting = wait_for_stream_head(*exchange, options.timing, head_failure);
    std::expected<StreamedExchange::Head, HostedWaitEnd> head = co_await std::move(waiting);
    if (!head) {
        switch (head.error()) {
            case HostedWaitEnd::cancelled:
                stream_send_done(options.hooks, app, true, std::nullopt);
                co_return Result();
            case HostedWaitEnd::idle:
                co_return std::unexpected(
                    end_with_transport_error(options.hooks, app, std::nullopt, "The server stopped responding."));
            case HostedWaitEnd::arrived:
                break;
        }
        co_return std::unexpected(ServerError::network(head_failure));
    }
    const bool still_current = co_await client.account_bearer_is_current(bearer);
    if (!still_current) co_return std::unexpected(ServerError::auth_session_changed());

    if (head->status >= 200 && head->status <= 299) {
        auto forwarding = forward_sse(app, *exchange, std::move(options.hooks), std::move(options.timing));
        Result forwarded = co_await std::move(forwarding);
        co_return forwarded;
    }
    auto reading = read_stream_error_body(*exchange, options.timing);
    std::string error_body = co_await std::move(reading);
    stream_send_done(options.hooks, app, false, status_error_text(head->status, error_body));
    if (head->status == 401 || head->status == 403) co_return std::unexpected(ServerError::unauthorized());
    co_return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(head->status), std::move(error_body)));
}

}  // namespace tavik::server::agent
