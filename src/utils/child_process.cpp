#include "utils/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace tavik::utils {
namespace {

using Clock = std::chrono::steady_clock;

struct PipeEnd {
    int fd = -1;
    PipeEnd() = default;
    explicit PipeEnd(int value) : fd(value) {}
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

ChildFailure failure(ChildFailure::Kind kind, int error) {
    return ChildFailure{kind, error == 0 ? std::string() : std::string(std::strerror(error))};
}

std::vector<std::string> child_environment(const ChildCommand& command) {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view key = text.substr(0, text.find('='));
        const bool replaced = std::ranges::any_of(command.environment, [&](const auto& pair) { return pair.first == key; });
        if (!replaced) out.emplace_back(text);
    }
    for (const auto& [key, value] : command.environment) out.push_back(key + "=" + value);
    return out;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::expected<ChildOutput, ChildFailure> run_child(const ChildCommand& command, const ChildLimits& limits) {
    using Kind = ChildFailure::Kind;
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(failure(Kind::start, errno));
    PipeEnd out_read(out_pipe[0]), out_write(out_pipe[1]);
    PipeEnd err_read, err_write;
    if (limits.stderr_cap) {
        int err_pipe[2];
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(failure(Kind::start, errno));
        err_read.fd = err_pipe[0];
        err_write.fd = err_pipe[1];
    }

    std::vector<std::string> env_text = child_environment(command);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = command.program.string();
    std::vector<char*> argv{program.data()};
    std::vector<std::string> args = command.arguments;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    if (limits.stderr_cap) {
        posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The child starts with default signal handling whatever the parent set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::unexpected(failure(Kind::start, spawned));
    out_write.reset();
    err_write.reset();

    const auto deadline = Clock::now() + limits.time_limit;
    auto remaining_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    };
    auto give_up = [&](ChildFailure why) -> std::expected<ChildOutput, ChildFailure> {
        kill_and_reap(pid);
        return std::unexpected(std::move(why));
    };

    ChildOutput output;
    struct Stream {
        PipeEnd* fd;
        std::string* text;
        std::size_t cap;
        Kind failure_kind;
    };
    std::vector<Stream> open{{&out_read, &output.out, limits.stdout_cap, Kind::read_stdout}};
    if (limits.stderr_cap) open.push_back({&err_read, &output.err, *limits.stderr_cap, Kind::read_stderr});
    char buffer[65536];
    while (!open.empty()) {
        std::vector<pollfd> watch;
        for (const auto& s : open) watch.push_back(pollfd{s.fd->fd, POLLIN, 0});
        const int wait_ms = remaining_ms();
        if (wait_ms == 0) return give_up(ChildFailure{Kind::timed_out, {}});
        const int ready = ::poll(watch.data(), watch.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return give_up(failure(Kind::read_stdout, errno));
        }
        for (std::size_t i = watch.size(); i-- > 0;) {
            if (watch[i].revents == 0) continue;
            Stream& s = open[i];
            const std::size_t want = std::min(sizeof buffer, s.cap - s.text->size());
            const ssize_t got = ::read(s.fd->fd, buffer, want);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return give_up(failure(s.failure_kind, errno));
            }
            s.text->append(buffer, static_cast<std::size_t>(got));
            // End of stream, or the cap: what lies beyond it is never read.
            if (got == 0 || s.text->size() >= s.cap) open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    for (;;) {
        const pid_t done = ::waitpid(pid, &output.wait_status, WNOHANG);
        if (done == pid) return output;
        if (done < 0 && errno != EINTR) return give_up(failure(Kind::wait, errno));
        if (remaining_ms() == 0) return give_up(ChildFailure{Kind::timed_out, {}});
        ::usleep(2000);
    }
}

}  // namespace tavik::utils
