// The Claude Code chat turn driver: one child per attempt, its stream-json
// output read line by line into the chat, every wait cut short by the
// user's stop within 50 ms.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_agent/cancellation.hpp"
#include "local_agent/claude.hpp"
#include "local_agent/claude_steering.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_turns.hpp"
#include "utils/child_process.hpp"
#include "utils/font_util.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::local_agent::claude {

namespace {

constexpr std::string_view kClaudeDriverLog = "tavik_app_lib::local_agent::claude";

int claude_slice_ms(std::chrono::steady_clock::duration limit) {
    return static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
}

// Waits on the blocking pool until `fd` has something for `events`, or
// `also_readable` (when not negative) can be read, or the slice passes. A
// descriptor closed meanwhile only ends the wait early.
runtime::Task<void> claude_poll_fd(int fd, short events, std::chrono::steady_clock::duration limit,
                                   int also_readable = -1) {
    const int ms = claude_slice_ms(limit);
    auto work = [fd, events, ms, also_readable] {
        pollfd watch[2]{{fd, events, 0}, {also_readable, POLLIN, 0}};
        while (::poll(watch, 2, ms) < 0 && errno == EINTR) {
        }
    };
    auto polled = runtime::spawn_blocking(std::move(work));
    co_await std::move(polled);
}

// The child's stdout, one line at a time. Lines longer than
// kMaxOutputLine are dropped as they stream by, so at most that much is
// ever held.
class ClaudeLineReader {
public:
    struct Event {
        // woken: the steering wake-up came while no line was ready
        enum class Kind { line, end, failed, woken } kind;
        std::string text;  // the line, or the read error
    };

    explicit ClaudeLineReader(int fd) : fd_(fd) {}

    // The next line, or the wake-up of `wake` (when given), whichever comes
    // first; nothing when `limit` passed first.
    runtime::Task<std::optional<Event>> next(std::chrono::steady_clock::duration limit,
                                             const steering::WakeDescriptor* wake = nullptr) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto line = take_line()) co_return std::move(line);
            if (ended_) {
                if (buffer_.empty()) co_return Event{Event::Kind::end, {}};
                open_len_ = 0;
                co_return Event{Event::Kind::line, std::exchange(buffer_, {})};
            }
            char chunk[65536];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got > 0) {
                append(std::string_view(chunk, static_cast<std::size_t>(got)));
                continue;
            }
            if (got == 0) {
                ended_ = true;
                if (skipping_) buffer_.clear();
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN) co_return Event{Event::Kind::failed, std::strerror(errno)};
            if (wake != nullptr && wake->drain()) co_return Event{Event::Kind::woken, {}};
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) co_return std::nullopt;
            auto readable = claude_poll_fd(fd_, POLLIN, left, wake != nullptr ? wake->fd() : -1);
            co_await std::move(readable);
        }
    }

private:
    std::optional<Event> take_line() {
        const auto end = buffer_.find('\n', scanned_);
        if (end == std::string::npos) {
            scanned_ = buffer_.size();
            return std::nullopt;
        }
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        return Event{Event::Kind::line, std::move(line)};
    }

    void append(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto end = bytes.find('\n');
            if (skipping_) {
                if (end == std::string_view::npos) return;
                skipping_ = false;
                bytes.remove_prefix(end + 1);
                continue;
            }
            const std::size_t body = end == std::string_view::npos ? bytes.size() : end;
            if (open_len_ + body > kMaxOutputLine) {
                log::warn(kClaudeDriverLog, "claude: output line over 16 MiB skipped");
                buffer_.resize(buffer_.size() - open_len_);
                scanned_ = std::min(scanned_, buffer_.size());
                open_len_ = 0;
                if (end == std::string_view::npos) {
                    skipping_ = true;
                    return;
                }
                bytes.remove_prefix(end + 1);
                continue;
            }
            if (end == std::string_view::npos) {
                buffer_.append(bytes);
                open_len_ += bytes.size();
                return;
            }
            buffer_.append(bytes.substr(0, end + 1));
            open_len_ = 0;
            bytes.remove_prefix(end + 1);
        }
    }

    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // no line end before this offset
    bool ended_ = false;
    bool skipping_ = false;  // inside an over-long line, up to its end
    std::size_t open_len_ = 0;  // bytes after the buffer's last line end
};

// Collects the child's stderr, keeping its last kStderrTailBytes; aborting
// stops it within 100 ms. It runs as a task of its own that holds a
// blocking-pool thread only for each short poll, so long turns do not use
// the pool up between them.
struct ClaudeStderrTail {
    std::mutex mutex;
    std::string text;   // guarded by mutex
    bool done = false;  // guarded by mutex
    std::atomic<bool> abort{false};
    runtime::WakeSignal wake;

    static std::shared_ptr<ClaudeStderrTail> start(int fd) {
        auto tail = std::make_shared<ClaudeStderrTail>();
        if (fd < 0) {
            tail->done = true;
            return tail;
        }
        runtime::spawn(collect(tail, fd));
        return tail;
    }

    static runtime::Task<void> collect(std::shared_ptr<ClaudeStderrTail> tail, int fd) {
        std::string kept;
        char chunk[16384];
        while (!tail->abort.load()) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got > 0) {
                kept.append(chunk, static_cast<std::size_t>(got));
                if (kept.size() > 2 * kStderrTailBytes) kept.erase(0, kept.size() - kStderrTailBytes);
                continue;
            }
            if (got == 0) break;
            if (errno == EINTR) continue;
            if (errno != EAGAIN) break;  // what was read before the failure stays
            auto readable = claude_poll_fd(fd, POLLIN, std::chrono::milliseconds(100));
            co_await std::move(readable);
        }
        ::close(fd);
        if (kept.size() > kStderrTailBytes) kept.erase(0, kept.size() - kStderrTailBytes);
        {
            std::lock_guard lock(tail->mutex);
            tail->text = std::move(kept);
            tail->done = true;
        }
        tail->wake.notify();
    }

    runtime::Task<std::optional<std::string>> wait(std::chrono::steady_clock::duration limit) {
        {
            std::lock_guard lock(mutex);
            if (done) co_return text;
        }
        auto waiting = wake.wait_for(limit);
        co_await std::move(waiting);
        std::lock_guard lock(mutex);
        if (done) co_return text;
        co_return std::nullopt;
    }
};

std::string exit_status_text(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("signal: {} ({})", WTERMSIG(status), ::strsignal(WTERMSIG(status)));
    return fmt::format("wait status {}", status);
}

using ClaudeExit = std::expected<int, int>;  // wait status, or errno

runtime::Task<std::optional<ClaudeExit>> claude_wait_exit(utils::SpawnedChild& child,
                                                          std::chrono::steady_clock::duration limit) {
    auto reaped = child.try_reap();
    if (!reaped) co_return ClaudeExit(std::unexpected(reaped.error()));
    if (*reaped) co_return ClaudeExit(**reaped);
    auto exiting = claude_poll_fd(child.exit_fd(), POLLIN, limit);
    co_await std::move(exiting);
    reaped = child.try_reap();
    if (!reaped) co_return ClaudeExit(std::unexpected(reaped.error()));
    if (*reaped) co_return ClaudeExit(**reaped);
    co_return std::nullopt;
}

const std::string* claude_text_at(const nlohmann::json& value, const char* pointer) {
    const nlohmann::json::json_pointer at(pointer);
    if (!value.contains(at)) return nullptr;
    const auto& found = value.at(at);
    return found.is_string() ? found.get_ptr<const std::string*>() : nullptr;
}

const std::string* claude_text_member(const nlohmann::json& value, const char* name) {
    const auto found = value.find(name);
    return found != value.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

// Writes a whole line to the child's non-blocking stdin; 0 or an errno
// (ECANCELED once the user stops the chat turn, so a child that has stopped
// reading cannot keep the stop waiting).
runtime::Task<int> write_stdin_line(int fd, std::string line) {
    if (fd < 0) co_return EBADF;
    std::size_t done = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < line.size()) {
        // A child that has gone away fails the write with EPIPE rather than
        // raising SIGPIPE, which would end the whole editor.
        int error = 0;
        const long n = utils::write_to_child_quietly(fd, std::string_view(line).substr(done), error);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) co_return error;
        if (server::agent::turn::stream_cancel_requested()) co_return ECANCELED;
        if (std::chrono::steady_clock::now() > give_up) co_return ETIMEDOUT;
        auto writable = claude_poll_fd(fd, POLLOUT, cancellation::kCancelSlice);
        co_await std::move(writable);
    }
    co_return 0;
}

std::string last_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    const std::size_t from = lines.size() > count ? lines.size() - count : 0;
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) out += '\n';
        out += lines[i];
    }
    return out;
}

runtime::Task<std::expected<TurnOutcome, std::string>> run_once(platform::AppHandle* app, ClaudeTurn turn) {
    using Result = std::expected<TurnOutcome, std::string>;
    auto written = write_system_prompt(turn.folder, turn.system_prompt);
    if (!written) co_return std::unexpected(std::move(written.error()));
    PromptFile prompt(std::move(*written));
    auto profile = profile_dir(app);
    if (!profile) co_return std::unexpected(std::move(profile.error()));
    detect::ProcessCommand command = build_command(turn, prompt.path(), *profile);
    command.options.stdin_pipe = true;
    command.options.stdout_pipe = true;
    command.options.stderr_pipe = true;
    command.options.own_group = true;

    StartGate& gate = cli_gate();
    auto place = gate.enqueue();
    auto gated = cancellation::until_cancelled<StartGate::Permit>(
        [&gate, place](std::chrono::steady_clock::duration limit) { return gate.wait(place, limit); });
    std::optional<StartGate::Permit> permit = co_await std::move(gated);
    if (!permit) {
        gate.abandon(place);
        co_return TurnOutcome{{}, std::nullopt, std::string("cancelled")};
    }

    auto spawned = utils::spawn_child(command.command, command.options);
    if (!spawned) co_return std::unexpected(fmt::format("spawn claude: {}", std::strerror(spawned.error())));
    utils::SpawnedChild child = std::move(*spawned);
    if (child.stdin_fd() < 0) co_return std::unexpected(std::string("claude: no stdin"));
    auto first = write_stdin_line(child.stdin_fd(), user_message(turn.message, turn.images));
    const int first_error = co_await std::move(first);
    if (first_error == ECANCELED) co_return TurnOutcome{{}, std::nullopt, std::string("cancelled")};
    if (first_error != 0) co_return std::unexpected(fmt::format("claude stdin: {}", std::strerror(first_error)));

    std::optional<local_agent::steering::ActiveDriver> active = local_agent::steering::activate();
    steering::Pending pending(app);
    const steering::WakeDescriptor wake(local_agent::steering::notification());

    const int err_copy = child.stderr_fd() >= 0 ? ::dup(child.stderr_fd()) : -1;
    child.close_stderr();
    auto stderr_tail = ClaudeStderrTail::start(err_copy);
    struct AbortTail {
        std::shared_ptr<ClaudeStderrTail> tail;
        ~AbortTail() { tail->abort.store(true); }
    } abort_tail_on_exit{stderr_tail};

    if (child.stdout_fd() < 0) co_return std::unexpected(std::string("claude: no stdout"));
    ClaudeLineReader reader(child.stdout_fd());

    TurnOutcome outcome;
    bool result_seen = false;
    bool cancelled = false;
    auto cancel_now = [&] {
        child.kill_and_reap();
        stderr_tail->abort.store(true);
        outcome.error = "cancelled";
        cancelled = true;
    };

    // A pass hands on at most one queued follow-up: at the start, after each
    // line and at each steering wake-up.
    bool forward_due = true;
    for (;;) {
        // until_cancelled's slices, written out, so that the same wait also
        // ends at a steering wake-up.
        if (server::agent::turn::stream_cancel_requested()) {
            cancel_now();
            break;
        }
        if (std::exchange(forward_due, false)) {
            auto forwarded = pending.forward(child.stdin_fd());
            co_await std::move(forwarded);
            // Kept open at a result for follow-ups that were then answered
            // without reaching Claude Code: it sits idle on its input and
            // no result will come to end the turn.
            if (pending.idle() && !pending.keeps_turn_open()) {
                result_seen = true;
                break;
            }
            continue;  // the stop is looked at again after a pass
        }
        auto next = reader.next(cancellation::kCancelSlice, &wake);
        std::optional<ClaudeLineReader::Event> event = co_await std::move(next);
        if (!event) continue;
        if (event->kind == ClaudeLineReader::Event::Kind::woken) {
            forward_due = true;
            continue;
        }
        // Output that is no longer read is closed, so a child still writing
        // fails its writes and exits instead of blocking on a full pipe.
        if (event->kind != ClaudeLineReader::Event::Kind::line || !fonts::is_valid_utf8(event->text)) {
            child.close_stdout();
            break;
        }
        forward_due = true;
        auto parsed = json::parse_value(event->text);
        if (!parsed || !parsed->is_object()) {
            log::warn(kClaudeDriverLog, "claude: output line that is not JSON skipped");
            continue;
        }
        const nlohmann::json& line = *parsed;
        const std::string* type = claude_text_member(line, "type");
        if (type == nullptr) continue;
        if (*type == "stream_event") {
            permit->release();
            const std::string* delta_type = claude_text_at(line, "/event/delta/type");
            const std::string* delta = claude_text_at(line, "/event/delta/text");
            if (delta_type != nullptr && *delta_type == "text_delta" && delta != nullptr) {
                outcome.text += *delta;
                server::agent::emit_chunk(app, nlohmann::json{{"type", "text_delta"}, {"text", *delta}}.dump());
            }
        } else if (*type == "system") {
            const std::string* subtype = claude_text_member(line, "subtype");
            if (subtype != nullptr && *subtype == "init") {
                const std::string* session = claude_text_member(line, "session_id");
                outcome.session_id = session != nullptr ? std::optional<std::string>(*session) : std::nullopt;
            }
        } else if (*type == "result") {
            permit->release();
            result_seen = true;
            if (const std::string* session = claude_text_member(line, "session_id")) outcome.session_id = *session;
            auto resumed = pending.resume_interrupted(child.stdin_fd());
            const std::optional<std::string> failed = co_await std::move(resumed);
            if (failed && server::agent::turn::stream_cancel_requested()) {
                cancel_now();
                break;
            }
            if (failed) {
                outcome.error = *failed;
                child.kill_and_reap();
                break;
            }
            // Only the result of the last response counts: a child that dies
            // while answering a follow-up has not finished the turn.
            if (pending.resumed_just_now()) {
                result_seen = false;
                continue;
            }
            const auto is_error = line.find("is_error");
            if (is_error != line.end() && is_error->is_boolean() && is_error->get<bool>() && !outcome.error) {
                const std::string* text = claude_text_member(line, "result");
                const std::string* subtype = claude_text_member(line, "subtype");
                outcome.error = text != nullptr && !text->empty() ? *text
                                : subtype != nullptr           ? *subtype
                                                               : std::string("claude reported an error");
            }
            if (pending.keeps_turn_open()) {
                result_seen = false;
                continue;
            }
            break;
        } else if (*type == "user") {
            if (const std::string* uuid = claude_text_member(line, "uuid")) {
                auto acknowledged = pending.acknowledge(*uuid);
                co_await std::move(acknowledged);
            }
        }
    }

    // The inbox stops taking follow-ups (and answers those still queued)
    // before the ones written to the child hear the run is over.
    active.reset();
    pending.finish();
    if (!cancelled && !child.reaped()) {
        child.close_stdin();
        auto exited = cancellation::until_cancelled<ClaudeExit>(
            [&child](std::chrono::steady_clock::duration limit) { return claude_wait_exit(child, limit); });
        std::optional<ClaudeExit> status = co_await std::move(exited);
        if (!status) {
            cancel_now();
        } else if (!*status) {
            co_return std::unexpected(fmt::format("claude wait: {}", std::strerror(status->error())));
        } else {
            auto collected = cancellation::until_cancelled<std::string>(
                [&stderr_tail](std::chrono::steady_clock::duration limit) { return stderr_tail->wait(limit); });
            std::optional<std::string> err_text = co_await std::move(collected);
            if (!err_text) {
                stderr_tail->abort.store(true);
                outcome.error = "cancelled";
            } else if (!result_seen && !outcome.error) {
                const std::string text = fonts::is_valid_utf8(*err_text) ? *err_text : std::string();
                outcome.error = fmt::format("claude exited ({}) without a result: {}", exit_status_text(**status),
                                            last_lines(text, 5));
            }
        }
    }
    permit->release();
    co_return Result(std::move(outcome));
}

runtime::Task<std::expected<TurnOutcome, std::string>> run_turn(platform::AppHandle* app, ClaudeTurn turn) {
    auto attempt = run_once(app, turn);
    std::expected<TurnOutcome, std::string> first = co_await std::move(attempt);
    if (!first) co_return first;
    const bool lost_refresh = first->text.empty() && first->error &&
                              first->error->find("another Claude Code process is refreshing") != std::string::npos;
    if (!lost_refresh) co_return first;
    log::warn(kClaudeDriverLog, "claude: turn lost the OAuth refresh race; retrying once");
    // The pause is slept in slices so that a stop ends it within one.
    for (int slice = 0; slice < 60 && !server::agent::turn::stream_cancel_requested(); ++slice) {
        auto pause = runtime::sleep_for(cancellation::kCancelSlice);
        co_await std::move(pause);
    }
    if (server::agent::turn::stream_cancel_requested()) {
        first->error = "cancelled";
        co_return first;
    }
    auto again = run_once(app, std::move(turn));
    std::expected<TurnOutcome, std::string> second = co_await std::move(again);
    co_return second;
}

}  // namespace tavik::local_agent::claude
