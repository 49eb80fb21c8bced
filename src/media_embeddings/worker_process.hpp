#pragma once
// A child process that leads its own process group and takes that whole
// group down with it: a worker's helpers (uv's Python, the interpreter's
// own children) never outlive the handle. Used by the embedding worker, the
// reranker, the face check and the agent's Python and shell execution.
//
// All calls block; callers on the run time go through spawn_blocking.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tavik::media_embeddings::worker_process {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

struct Command {
    std::filesystem::path program;  // run as given, never looked up in PATH
    std::vector<std::string> arguments;
    // Set on top of the inherited environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Taken out of the inherited environment (a user's PYTHONPATH must not
    // reach a pinned interpreter).
    std::vector<std::string> removed_environment;
    std::optional<std::filesystem::path> working_directory;
    // Standard error goes to this file (truncated) when set, else inherited.
    std::optional<std::filesystem::path> stderr_file;
    // The child's niceness before the program runs; a failure fails the spawn.
    std::optional<int> nice;
    bool pipe_stdin = true;
    bool pipe_stdout = true;
    // Without a pipe, standard output goes to `stderr_file` too.
    bool stdout_to_stderr_file = false;
};

class WorkerProcess {
public:
    static std::expected<WorkerProcess, std::error_code> spawn(const Command& command);

    WorkerProcess(WorkerProcess&& other) noexcept;
    WorkerProcess& operator=(WorkerProcess&&) = delete;
    WorkerProcess(const WorkerProcess&) = delete;
    ~WorkerProcess();

    Fd take_stdin() { return std::move(stdin_); }
    Fd take_stdout() { return std::move(stdout_); }

    // The child's id while it has not been reaped.
    std::optional<pid_t> pid() const { return reaped_ ? std::nullopt : std::optional<pid_t>(pid_); }
    // true once the child has exited (it is then reaped); never waits.
    std::expected<bool, std::error_code> try_wait();
    // The exit status (as waitpid gives it) once reaped.
    std::optional<int> status() const { return status_; }
    // SIGKILL to the whole group, then waits for the child.
    std::expected<void, std::error_code> kill();
    // Waits up to `grace` for the child to end by itself, then kills it.
    std::expected<void, std::error_code> release(std::chrono::milliseconds grace = std::chrono::seconds(2));

private:
    explicit WorkerProcess(pid_t pid) : pid_(pid) {}
    std::expected<bool, std::error_code> wait_for(std::chrono::milliseconds limit);

    pid_t pid_;
    bool reaped_ = false;
    bool live_ = true;
    std::optional<int> status_;
    Fd stdin_;
    Fd stdout_;
};

// Reads one line at a time from a pipe, keeping what follows the line feed
// for the next call.
class LineReader {
public:
    enum class Failure { Io, End, TooLong, TimedOut };
    struct Error {
        Failure failure;
        std::error_code code;  // for Io
    };

    LineReader() = default;
    explicit LineReader(Fd fd) : fd_(std::move(fd)) {}

    // The bytes up to and including the next line feed, at most `limit`
    // bytes: a line feed not among the first `limit` bytes is TooLong, the
    // end of the output before a line feed End.
    std::expected<std::string, Error> read_line(std::size_t limit,
                                                std::chrono::steady_clock::time_point deadline);

private:
    Fd fd_;
    std::string pending_;
};

// Writes all of `bytes`, or fails: a write that makes no progress is an error.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace tavik::media_embeddings::worker_process
