#include "utils/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

extern char** environ;

namespace tavik::utils {
namespace {

using Clock = std::chrono::steady_clock;

struct PipeEnd {
    int fd = -1;
    PipeEnd() = default;
    explicit PipeEnd(int value) : fd(value) {}
    PipeEnd(PipeEnd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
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

}  // namespace

std::expected<SpawnedChild, int> spawn_child(const ChildCommand& command, const SpawnOptions& options) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    if (options.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
    PipeEnd in_read(in_pipe[0]), in_write(in_pipe[1]);
    if (options.stdout_pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
    PipeEnd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (options.stderr_pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
    PipeEnd err_read(err_pipe[0]), err_write(err_pipe[1]);

    std::vector<std::string> env_text;
    if (options.clean_environment) {
        for (const auto& [key, value] : command.environment) env_text.push_back(key + "=" + value);
    } else {
        env_text = child_environment(command);
    }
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
    if (options.stdin_pipe) {
        posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.stdout_pipe) {
        posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (options.stderr_pipe) {
        posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Copied above every target number first, so that no target overwrites
    // a descriptor still to be passed.
    std::vector<PipeEnd> passed;
    for (const auto& [here, there] : options.pass_fds) {
        passed.emplace_back(::fcntl(here, F_DUPFD_CLOEXEC, 64));
        if (passed.back().fd < 0) {
            const int error = errno;
            posix_spawn_file_actions_destroy(&actions);
            return std::unexpected(error);
        }
        posix_spawn_file_actions_adddup2(&actions, passed.back().fd, there);
    }
    std::string folder;
    if (options.working_dir) {
        folder = options.working_dir->string();
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    // The child starts with default signal handling whatever the parent set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::unexpected(spawned);

    SpawnedChild child;
    child.pid_ = pid;
    child.own_group_ = options.own_group;
    child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (child.pidfd_ < 0) {
        const int error = errno;
        child.kill_and_reap();
        return std::unexpected(error);
    }
    ::fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
    for (PipeEnd* end : {&out_read, &err_read, &in_write}) {
        if (end->fd >= 0) ::fcntl(end->fd, F_SETFL, ::fcntl(end->fd, F_GETFL) | O_NONBLOCK);
    }
    child.out_fd_ = std::exchange(out_read.fd, -1);
    child.err_fd_ = std::exchange(err_read.fd, -1);
    child.in_fd_ = std::exchange(in_write.fd, -1);
    return child;
}

SpawnedChild::SpawnedChild(SpawnedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      in_fd_(std::exchange(other.in_fd_, -1)),
      own_group_(other.own_group_),
      reaped_(std::exchange(other.reaped_, true)) {}

SpawnedChild::~SpawnedChild() {
    if (pid_ > 0 && !reaped_) kill_and_reap();
    close_stdin();
    close_stdout();
    close_stderr();
    if (pidfd_ >= 0) ::close(pidfd_);
}

void SpawnedChild::close_stdin() {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
}

void SpawnedChild::close_stdout() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
}

void SpawnedChild::close_stderr() {
    if (err_fd_ >= 0) ::close(err_fd_);
    err_fd_ = -1;
}

std::expected<std::optional<int>, int> SpawnedChild::try_reap() {
    if (reaped_) return std::unexpected(ECHILD);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return status;
        }
        if (done == 0) return std::optional<int>();
        if (errno != EINTR) return std::unexpected(errno);
    }
}

void SpawnedChild::kill_and_reap() {
    if (pid_ <= 0 || reaped_) return;
    if (own_group_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

std::expected<ChildOutput, ChildFailure> run_child(const ChildCommand& command, const ChildLimits& limits) {
    using Kind = ChildFailure::Kind;
    SpawnOptions options;
    options.stderr_pipe = limits.stderr_cap.has_value();
    auto started = spawn_child(command, options);
    if (!started) return std::unexpected(failure(Kind::start, started.error()));
    SpawnedChild& child = *started;

    const auto deadline = Clock::now() + limits.time_limit;
    auto remaining_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    };
    auto give_up = [&](ChildFailure why) -> std::expected<ChildOutput, ChildFailure> {
        child.kill_and_reap();
        return std::unexpected(std::move(why));
    };

    ChildOutput output;
    struct Stream {
        bool err;
        std::string* text;
        std::size_t cap;
        Kind failure_kind;
    };
    std::vector<Stream> open{{false, &output.out, limits.stdout_cap, Kind::read_stdout}};
    if (limits.stderr_cap) open.push_back({true, &output.err, *limits.stderr_cap, Kind::read_stderr});
    auto fd_of = [&](const Stream& s) { return s.err ? child.stderr_fd() : child.stdout_fd(); };
    char buffer[65536];
    while (!open.empty()) {
        std::vector<pollfd> watch;
        for (const auto& s : open) watch.push_back(pollfd{fd_of(s), POLLIN, 0});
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
            const ssize_t got = ::read(watch[i].fd, buffer, want);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return give_up(failure(s.failure_kind, errno));
            }
            s.text->append(buffer, static_cast<std::size_t>(got));
            // End of stream, or the cap: what lies beyond it is never read.
            // The pipe stays open: a child writing on past the cap blocks
            // and ends at the limit rather than by a broken pipe.
            if (got == 0 || s.text->size() >= s.cap) open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    for (;;) {
        pollfd ended{child.exit_fd(), POLLIN, 0};
        const int wait_ms = remaining_ms();
        if (wait_ms == 0) return give_up(ChildFailure{Kind::timed_out, {}});
        if (::poll(&ended, 1, wait_ms) < 0 && errno != EINTR) return give_up(failure(Kind::wait, errno));
        auto reaped = child.try_reap();
        if (!reaped) return give_up(failure(Kind::wait, reaped.error()));
        if (*reaped) {
            output.wait_status = **reaped;
            return output;
        }
    }
}

long write_to_child_quietly(int fd, std::string_view bytes, int& error) {
    sigset_t pipe_set, saved, already;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigpending(&already);
    const bool was_pending = sigismember(&already, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &saved);
    ssize_t n = -1;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    // A SIGPIPE this write raised is taken off before the mask returns.
    if (error == EPIPE && !was_pending) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return n;
}

}  // namespace tavik::utils
