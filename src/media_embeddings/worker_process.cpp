#include "media_embeddings/worker_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tavik::media_embeddings::worker_process {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

[[noreturn]] void report_and_exit(int fd, int error) {
    (void)!::write(fd, &error, sizeof error);
    ::_exit(127);
}

std::string_view env_key(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

void Fd::reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<WorkerProcess, std::error_code> WorkerProcess::spawn(const Command& command) {
    // Everything the child needs is built before the fork: between fork and
    // exec in a threaded process only async-signal-safe calls are allowed.
    std::vector<std::string> env_entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        bool overridden = false;
        for (const auto& [key, value] : command.environment) overridden |= env_key(*e) == key;
        for (const auto& key : command.removed_environment) overridden |= env_key(*e) == key;
        if (!overridden) env_entries.emplace_back(*e);
    }
    for (const auto& [key, value] : command.environment) env_entries.push_back(key + "=" + value);
    const std::string program = command.program.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = command.working_directory ? command.working_directory->string() : std::string();

    Fd err_file;
    if (command.stderr_file) {
        err_file = Fd(::open(command.stderr_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!err_file) return std::unexpected(last_error());
    }
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    if (command.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(last_error());
    Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
    if (command.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(last_error());
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_error());
    Fd report_read(report[0]), report_write(report[1]);
    const int nice = command.nice.value_or(0);
    const bool set_nice = command.nice.has_value();
    const bool stdout_to_file = command.stdout_to_stderr_file;

    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(last_error());
    if (pid == 0) {
        const int rw = report_write.get();
        if (::setpgid(0, 0) != 0) report_and_exit(rw, errno);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (set_nice && ::setpriority(PRIO_PROCESS, 0, nice) != 0) report_and_exit(rw, errno);
        if (in_read && ::dup2(in_read.get(), 0) < 0) report_and_exit(rw, errno);
        if (out_write && ::dup2(out_write.get(), 1) < 0) report_and_exit(rw, errno);
        if (err_file && ::dup2(err_file.get(), 2) < 0) report_and_exit(rw, errno);
        if (err_file && !out_write && stdout_to_file && ::dup2(err_file.get(), 1) < 0) report_and_exit(rw, errno);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) report_and_exit(rw, errno);
        ::execve(argv[0], argv.data(), envp.data());
        report_and_exit(rw, errno);
    }
    // The parent sets the group too, so that a kill right after the spawn
    // already reaches it.
    ::setpgid(pid, pid);
    WorkerProcess process(pid);
    report_write.reset();
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(report_read.get(), &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        (void)process.kill();
        return std::unexpected(std::error_code(child_error, std::generic_category()));
    }
    process.stdin_ = std::move(in_write);
    process.stdout_ = std::move(out_read);
    return process;
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      live_(std::exchange(other.live_, false)),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)) {}

WorkerProcess::~WorkerProcess() {
    if (!live_ || reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::expected<bool, std::error_code> WorkerProcess::try_wait() {
    if (reaped_) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r < 0) return std::unexpected(last_error());
    if (r == 0) return false;
    reaped_ = true;
    status_ = status;
    return true;
}

std::expected<void, std::error_code> WorkerProcess::kill() {
    if (!reaped_) {
        if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(last_error());
        if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(last_error());
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r < 0) return std::unexpected(last_error());
        reaped_ = true;
        status_ = status;
    }
    return {};
}

std::expected<bool, std::error_code> WorkerProcess::wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto exited = try_wait();
        if (!exited || *exited) return exited;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::expected<void, std::error_code> WorkerProcess::release(std::chrono::milliseconds grace) {
    stdin_.reset();
    if (reaped_) return {};
    // The leader is watched without being reaped: while it is a zombie its
    // group id stays taken, so the kill below cannot reach a group that
    // another program started under the same number once it was freed.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return kill();
        }
        if (info.si_pid == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline) return kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The group may still hold children the leader left behind.
    ::kill(-pid_, SIGKILL);
    auto reaped = try_wait();
    if (!reaped) return std::unexpected(reaped.error());
    return {};
}

std::expected<std::string, LineReader::Error> LineReader::read_line(
    std::size_t limit, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const std::size_t newline = pending_.find('\n');
        if (newline != std::string::npos && newline < limit) {
            std::string line = pending_.substr(0, newline + 1);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (pending_.size() >= limit) return std::unexpected(Error{Failure::TooLong, {}});
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(Error{Failure::TimedOut, {}});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait + 1, 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error{Failure::Io, last_error()});
        }
        if (ready == 0) continue;
        char buffer[16384];
        // Never read past the limit: what follows a too-long line is not ours to keep.
        const std::size_t room = std::min(sizeof buffer, limit - pending_.size());
        const ssize_t n = ::read(fd_.get(), buffer, room);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(Error{Failure::Io, last_error()});
        }
        if (n == 0) return std::unexpected(Error{Failure::End, {}});
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    // A worker that has gone away must fail the write, not end this process:
    // SIGPIPE is held back on this thread for the write and a pending one
    // taken off again before the mask is restored.
    sigset_t pipe_set, saved;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t already;
    sigpending(&already);
    const bool was_pending = sigismember(&already, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &saved);
    std::error_code failure;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = last_error();
            break;
        }
        if (n == 0) {
            failure = std::make_error_code(std::errc::io_error);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failure == std::errc::broken_pipe && !was_pending) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (failure) return std::unexpected(failure);
    return {};
}

}  // namespace tavik::media_embeddings::worker_process
