#pragma once
// One short-lived child process run to its end: started with posix_spawn
// (exec failures come back as the start error), stdin on the null device,
// stdout and stderr read together through pipes that only the child's end
// leaves open, each up to a cap, and the exit awaited within one time
// limit. Past the limit the child is killed and reaped, so no run leaves a
// process behind. A child that keeps writing past a cap blocks on its full
// pipe and so ends at the limit too.
//
// Blocking: run it on the run time's blocking pool.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::utils {

struct ChildCommand {
    std::filesystem::path program;  // a path; no PATH lookup
    std::vector<std::string> arguments;
    // Set on top of the inherited environment (replacing the same names).
    std::vector<std::pair<std::string, std::string>> environment;
};

struct ChildLimits {
    std::chrono::milliseconds time_limit{30000};
    std::size_t stdout_cap = 65536;
    // None: stderr goes to the null device.
    std::optional<std::size_t> stderr_cap;
};

struct ChildOutput {
    std::string out;  // at most stdout_cap bytes
    std::string err;  // at most stderr_cap bytes
    int wait_status = 0;
};

struct ChildFailure {
    enum class Kind { start, timed_out, read_stdout, read_stderr, wait };
    Kind kind;
    std::string detail;  // the system's error text (empty for timed_out)
};

std::expected<ChildOutput, ChildFailure> run_child(const ChildCommand& command, const ChildLimits& limits);

// How a child that its caller supervises is started.
struct SpawnOptions {
    std::optional<std::filesystem::path> working_dir;
    // True: the child sees only `ChildCommand::environment`, nothing
    // inherited.
    bool clean_environment = false;
    // True: the child leads a new process group, and every kill reaches the
    // whole group (its own children included).
    bool own_group = false;
    // True: stdin is a pipe whose write end the caller holds; false: the
    // null device.
    bool stdin_pipe = false;
    bool stdout_pipe = true;  // false: the null device
    bool stderr_pipe = true;  // false: the null device
    // Descriptors the child inherits: (descriptor here, its number in the
    // child), numbers above 2. Nothing else of this process is inherited.
    std::vector<std::pair<int, int>> pass_fds;
};

// A started child whose output pipes the caller reads and whose input pipe
// it writes (all non-blocking, close-on-exec on this side). Until it is reaped, dropping it kills the
// child (its group when it leads one) and reaps it, so no caller that
// returns early leaves a process behind.
class SpawnedChild {
public:
    SpawnedChild(SpawnedChild&& other) noexcept;
    SpawnedChild& operator=(SpawnedChild&&) = delete;
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    ~SpawnedChild();

    int pid() const { return pid_; }
    // Readable once the child has ended (a pidfd), for poll().
    int exit_fd() const { return pidfd_; }
    // The read ends, -1 when not a pipe or once released.
    int stdout_fd() const { return out_fd_; }
    int stderr_fd() const { return err_fd_; }
    // The write end of the child's stdin, -1 when not a pipe or released.
    int stdin_fd() const { return in_fd_; }
    void close_stdin();
    void close_stdout();
    void close_stderr();

    // The wait status once the child has ended, nothing while it runs; the
    // system's errno when waiting fails.
    std::expected<std::optional<int>, int> try_reap();
    // SIGKILL to the child's group (or the child), then waits for it. Errors
    // are ignored: the child may have ended meanwhile.
    void kill_and_reap();
    bool reaped() const { return reaped_; }

private:
    friend std::expected<SpawnedChild, int> spawn_child(const ChildCommand&, const SpawnOptions&);
    SpawnedChild() = default;
    int pid_ = -1;
    int pidfd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int in_fd_ = -1;
    bool own_group_ = false;
    bool reaped_ = false;
};

// Starts the child (stdin on the null device unless piped, default signal
// handling);
// the system's errno when it cannot be started (exec failures included).
std::expected<SpawnedChild, int> spawn_child(const ChildCommand& command, const SpawnOptions& options);

// One write(2) to a child's input pipe with SIGPIPE held back on this
// thread, so a child that has gone away fails the write (EPIPE in `error`)
// instead of ending this process. Answers what write(2) answers.
long write_to_child_quietly(int fd, std::string_view bytes, int& error);

}  // namespace tavik::utils
