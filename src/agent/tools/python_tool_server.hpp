#pragma once
// The bridge from a running script back to the agent's tools: a loopback
// TCP listener opened for one run, one JSON request line per connection,
// answered with one JSON reply line. The run's nonce, handed to the script
// only through its environment, is the one check of who calls; a script may
// make 50 counted calls and never reaches run_shell or another script.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "agent/tools/dispatch.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::agent_tools::python_tool_server {

inline constexpr std::size_t kMaxRequestBytes = 1048576;
inline constexpr std::uint64_t kMaxCalls = 50;

// The helper module the script imports (tavik_tools.py).
std::string_view helper_module();

// A listener on 127.0.0.1 with a port of the system's choosing, and the
// run's nonce (a fresh UUID).
struct Listener {
    utils::UniqueFd fd;
    std::uint16_t port = 0;
    std::string nonce;
};
std::expected<Listener, int> open_listener();

struct Request {
    std::string tool;
    std::string args;  // compact JSON text; "{}" when absent
};
// "bad request: {}", "bad request: wrong nonce", "bad request: no tool".
std::expected<Request, std::string> parse_request(std::string_view line, std::string_view nonce);

// Runs one tool for the script as an agent tool call without a call id.
// The nested scope of a local agent's turn is not part of this build, so
// every call reaches the executor.
class PythonToolDispatcher {
public:
    PythonToolDispatcher(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state)
        : app_(app), state_(std::move(state)) {}
    ToolOutcome dispatch(std::string tool, std::string args) const;

private:
    platform::AppHandle* app_;
    std::shared_ptr<state::app::AppState> state_;
};

// Serves one accepted connection (blocking, until `deadline`): the count it
// adds (0 or 1), or nothing when the deadline passed first.
std::optional<std::uint64_t> serve(int connection, const PythonToolDispatcher& dispatcher, std::string_view nonce,
                                   std::uint64_t calls_so_far, std::chrono::steady_clock::time_point deadline);

}  // namespace tavik::commands::agent_tools::python_tool_server
