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

}  // namespace tavik::utils
