#include "agent/tools/local_process.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "utils/utf8.hpp"

extern char** environ;

namespace tavik::commands::agent_tools::local_process {

Capture::Capture(std::size_t limit) : limit_(limit), head_cap_(limit * 2 / 5), ring_(limit - limit * 2 / 5) {}

void Capture::push(std::string_view bytes) {
    const std::size_t room = head_cap_ - std::min(head_cap_, head_.size());
    const std::size_t to_head = std::min(room, bytes.size());
    head_.append(bytes.substr(0, to_head));
    bytes.remove_prefix(to_head);
    const std::size_t cap = ring_.size();
    if (bytes.empty()) return;
    if (cap == 0) {
        dropped_ += bytes.size();
        return;
    }
    // Only the last `cap` bytes of this chunk can stay; the rest pass
    // straight through the ring and are counted.
    if (bytes.size() > cap) {
        dropped_ += tail_size_ + (bytes.size() - cap);
        bytes.remove_prefix(bytes.size() - cap);
        ring_start_ = 0;
        tail_size_ = 0;
    }
    for (char byte : bytes) {
        if (tail_size_ < cap) {
            ring_[(ring_start_ + tail_size_) % cap] = byte;
            ++tail_size_;
        } else {
            ring_[ring_start_] = byte;
            ring_start_ = (ring_start_ + 1) % cap;
            ++dropped_;
        }
    }
}

std::string Capture::tail_in_order() const {
    std::string out;
    out.reserve(tail_size_);
    for (std::size_t i = 0; i < tail_size_; ++i) out.push_back(ring_[(ring_start_ + i) % ring_.size()]);
    return out;
}

std::string Capture::text() const {
    std::string out = utils::lossy_utf8(head_);
    const std::string tail = utils::lossy_utf8(tail_in_order());
    if (dropped_ == 0) return out + tail;
    return out + "\n[\u2026 " + std::to_string(dropped_) + " bytes not shown \u2026]\n" + tail;
}

bool is_secret_name(std::string_view name) {
    std::string upper = utils::lossy_utf8(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    static constexpr std::string_view kWords[] = {"KEY", "TOKEN", "SECRET", "PASSWORD", "PASSWD", "CREDENTIAL", "AUTH"};
    return std::ranges::any_of(kWords, [&](std::string_view word) { return upper.find(word) != std::string::npos; });
}

std::vector<std::pair<std::string, std::string>> child_env() {
    std::vector<std::pair<std::string, std::string>> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = text.substr(0, equals);
        if (is_secret_name(name)) continue;
        out.emplace_back(std::string(name), std::string(text.substr(equals + 1)));
    }
    return out;
}

namespace {

using Clock = std::chrono::steady_clock;

int poll_wait_ms(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
}

// Reads what is ready on the child's open pipes into the captures; a
// stream that ended or failed is closed and no longer read.
void read_ready(utils::SpawnedChild& child, Finished& finished, const pollfd* watched, std::size_t count) {
    char buffer[kReadBuffer];
    for (std::size_t i = 0; i < count; ++i) {
        if (watched[i].revents == 0) continue;
        const bool is_out = watched[i].fd == child.stdout_fd();
        const bool is_err = watched[i].fd == child.stderr_fd();
        if (!is_out && !is_err) continue;
        // A bounded number of reads per wake: a writer faster than us must
        // not keep the supervisor from its deadline and cancel checks.
        for (int reads = 0; reads < 64; ++reads) {
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (is_out ? finished.stdout_capture : finished.stderr_capture)
                    .push(std::string_view(buffer, static_cast<std::size_t>(got)));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) break;
            // End of stream, or a read error: what was read stays.
            if (is_out) {
                child.close_stdout();
            } else {
                child.close_stderr();
            }
            break;
        }
    }
}

// The command's own wait status as the sandbox's launcher wrote it, once
// the sandbox has ended (so every writer is gone); none without a launcher
// or when it never ran.
std::optional<int> reported_status(const utils::UniqueFd& pipe) {
    if (!pipe) return std::nullopt;
    int status = 0;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&status);
    while (got < sizeof status) {
        const ssize_t n = ::read(pipe.get(), bytes + got, sizeof status - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return status;
}

std::vector<pollfd> open_streams(const utils::SpawnedChild& child) {
    std::vector<pollfd> watch;
    if (child.stdout_fd() >= 0) watch.push_back(pollfd{child.stdout_fd(), POLLIN, 0});
    if (child.stderr_fd() >= 0) watch.push_back(pollfd{child.stderr_fd(), POLLIN, 0});
    return watch;
}

}  // namespace

std::expected<Finished, int> run_to_end_blocking(Prepared prepared, std::chrono::milliseconds timeout,
                                                 const std::function<bool()>& is_cancelled, RunnerTimes times,
                                                 const Watch& watch) {
    prepared.options.own_group = true;
    auto started = utils::spawn_child(prepared.command, prepared.options);
    prepared.handed.clear();  // the child holds its copies; ours would keep its pipes open
    if (!started) return std::unexpected(started.error());
    utils::SpawnedChild& child = *started;

    Finished finished;
    const auto deadline = Clock::now() + timeout;
    auto next_tick = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            finished.timed_out = true;
            break;
        }
        if (now >= next_tick) {
            if (is_cancelled && is_cancelled()) {
                finished.cancelled = true;
                break;
            }
            next_tick = now + times.tick;
        }
        std::vector<pollfd> watched = open_streams(child);
        const std::size_t streams = watched.size();
        watched.push_back(pollfd{child.exit_fd(), POLLIN, 0});
        if (watch.fd >= 0) watched.push_back(pollfd{watch.fd, POLLIN, 0});
        const int ready = ::poll(watched.data(), watched.size(), poll_wait_ms(std::min(deadline, next_tick)));
        if (ready < 0 && errno != EINTR) return std::unexpected(errno);
        if (ready <= 0) continue;
        read_ready(child, finished, watched.data(), streams);
        if (watch.fd >= 0 && watched.back().revents != 0 && !watch.on_ready(deadline)) {
            finished.timed_out = true;
            break;
        }
        if (watched[streams].revents != 0) {
            auto reaped = child.try_reap();
            if (!reaped) return std::unexpected(reaped.error());
            if (*reaped) {
                const int status = reported_status(prepared.status).value_or(**reaped);
                if (WIFEXITED(status)) finished.exit_code = WEXITSTATUS(status);
                break;
            }
        }
    }
    if (!child.reaped()) child.kill_and_reap();

    // A grandchild may still hold a pipe: read on for the drain time only.
    const auto drain_until = Clock::now() + times.drain;
    for (;;) {
        std::vector<pollfd> draining = open_streams(child);
        if (draining.empty()) break;
        const int wait_ms = poll_wait_ms(drain_until);
        if (wait_ms == 0) break;
        const int ready = ::poll(draining.data(), draining.size(), wait_ms);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) read_ready(child, finished, draining.data(), draining.size());
    }
    return finished;
}

runtime::Task<std::expected<Finished, int>> run_to_end(Prepared prepared, std::chrono::milliseconds timeout,
                                                       std::function<bool()> is_cancelled, RunnerTimes times) {
    auto shared = std::make_shared<Prepared>(std::move(prepared));
    auto work = [shared, timeout, is_cancelled = std::move(is_cancelled), times] {
        return run_to_end_blocking(std::move(*shared), timeout, is_cancelled, times);
    };
    auto running = runtime::spawn_blocking(std::move(work));
    auto finished = co_await std::move(running);
    co_return finished;
}

}  // namespace tavik::commands::agent_tools::local_process
