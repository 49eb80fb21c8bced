#pragma once
// How agent tools run a program on the user's machine and hand its output
// back to the model: a bounded capture of each stream that keeps the start
// and the end and counts what it leaves out, the filter that keeps secrets
// of the application's environment from the child, and a supervisor that
// runs the child in a process group of its own under a time limit, polls
// for cancellation and stops the whole group when either ends the run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"
#include "utils/child_process.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::agent_tools::local_process {

inline constexpr std::size_t kStdoutLimit = 51200;
inline constexpr std::size_t kStderrLimit = 8192;
inline constexpr std::size_t kReadBuffer = 8192;

// One stream, bounded: the first two fifths of the limit stay as they came,
// the rest is a ring of the latest bytes; what falls out of the ring is
// counted. Memory stays at the limit whatever the stream's length.
class Capture {
public:
    explicit Capture(std::size_t limit);

    void push(std::string_view bytes);
    // Head and tail decoded apart (a character cut at either seam shows as
    // replacement characters), joined by the omission line when bytes were
    // dropped: "\n[… N bytes not shown …]\n".
    std::string text() const;

    std::size_t limit() const { return limit_; }
    std::size_t head_cap() const { return head_cap_; }
    std::size_t tail_cap() const { return limit_ - head_cap_; }
    std::uint64_t dropped() const { return dropped_; }
    std::size_t kept() const { return head_.size() + tail_size_; }

private:
    std::string tail_in_order() const;

    std::size_t limit_;
    std::size_t head_cap_;
    std::string head_;
    std::vector<char> ring_;  // tail_cap bytes, filled from ring_start_
    std::size_t ring_start_ = 0;
    std::size_t tail_size_ = 0;
    std::uint64_t dropped_ = 0;
};

// Whether a variable's name marks a secret: KEY, TOKEN, SECRET, PASSWORD,
// PASSWD, CREDENTIAL or AUTH anywhere in it, ASCII case ignored.
bool is_secret_name(std::string_view name);

// The application's environment without its secrets, in the order the
// system lists it.
std::vector<std::pair<std::string, std::string>> child_env();

struct Finished {
    Capture stdout_capture{kStdoutLimit};
    Capture stderr_capture{kStderrLimit};
    std::optional<int> exit_code;  // exited normally; none after a signal, time-out or cancel
    bool timed_out = false;
    bool cancelled = false;
};

// The runner's intervals; tests shorten them.
struct RunnerTimes {
    std::chrono::milliseconds tick{250};   // between cancellation tests; the first is at once
    std::chrono::milliseconds drain{500};  // readers still read after the child ended
};

// A command ready to run. A sandboxed one also holds the descriptors the
// sandbox hands its child (named in `options.pass_fds`, closed here once the
// child has started) and the read end on which the sandbox's launcher
// reports the command's own wait status.
struct Prepared {
    utils::ChildCommand command;
    utils::SpawnOptions options;
    std::vector<utils::UniqueFd> handed;
    utils::UniqueFd status;
};

// A descriptor the supervisor watches beside the child, one event at a
// time: when it is readable, `on_ready` runs (nothing else is watched
// meanwhile) with the run's deadline and answers false when the deadline
// passed during it, which ends the run as timed out.
struct Watch {
    int fd = -1;
    std::function<bool(std::chrono::steady_clock::time_point deadline)> on_ready;
};

// Runs `command` to its end: started in a new process group (killed with its
// group if this returns early), stdout and stderr captured at their limits,
// stopped with its whole group when `timeout` runs out or `is_cancelled`
// answers true. Output still arriving after the child ended is read for at
// most `times.drain`, so a grandchild holding a pipe open cannot hold the
// call. The system's errno when the child cannot be started or waited for.
runtime::Task<std::expected<Finished, int>> run_to_end(Prepared prepared, std::chrono::milliseconds timeout,
                                                       std::function<bool()> is_cancelled, RunnerTimes times = {});

// The same, on the calling thread (it blocks for the child's whole run).
std::expected<Finished, int> run_to_end_blocking(Prepared prepared, std::chrono::milliseconds timeout,
                                                 const std::function<bool()>& is_cancelled, RunnerTimes times = {},
                                                 const Watch& watch = {});

}  // namespace tavik::commands::agent_tools::local_process
