#include "agent/tools/python_tool_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_result.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::python_tool_server {

namespace {

constexpr std::string_view kHelperModule = R"PY('''Calls the application's agent tools from an execute_python script.

    import os, tavik_tools
    hero = tavik_tools.media("hero.png")  # a bin item named in `media`
    tavik_tools.call("import_media", paths=[os.path.abspath("out.png")])

Each call runs the tool in the application exactly as the agent's own call
would and returns its result (parsed JSON when it is JSON); a failed tool
raises TavikToolError with the tool's message.
'''

import json
import os
import socket


class TavikToolError(RuntimeError):
    pass


def media(handle):
    """Absolute path of a bin item the tool call named in `media`."""
    with open(os.environ["TAVIK_INPUTS"], encoding="utf-8") as f:
        known = json.load(f)
    if handle not in known:
        raise KeyError(repr(handle) + " was not passed in execute_python's media list: " + repr(sorted(known)))
    return known[handle]


def call(tool, **args):
    request = {"nonce": os.environ["TAVIK_TOOLS_NONCE"], "tool": tool, "args": args}
    with socket.create_connection(("127.0.0.1", int(os.environ["TAVIK_TOOLS_PORT"]))) as connection:
        stream = connection.makefile("rwb")
        stream.write(json.dumps(request).encode("utf-8") + b"\n")
        stream.flush()
        reply = json.loads(stream.readline())
    result = reply["result"]
    try:
        result = json.loads(result)
    except (TypeError, ValueError):
        pass
    if reply["is_error"]:
        if isinstance(result, dict):
            raise TavikToolError(result.get("error", result))
        raise TavikToolError(result)
    return result
)PY";

std::string reply_line(const ToolOutcome& outcome) {
    nlohmann::ordered_json reply;
    reply["is_error"] = outcome.is_error;
    reply["result"] = outcome.result;
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

ToolOutcome refused(std::string_view message) { return ToolOutcome{tool_result::error_json(message), true}; }

int wait_ms_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

// The request line: up to and including its line feed, at most 1 MiB.
// Nothing when reading fails; the deadline passing answers `timed_out`.
std::optional<std::string> read_line(int connection, std::chrono::steady_clock::time_point deadline, bool& timed_out) {
    std::string line;
    char buffer[8192];
    while (line.size() < kMaxRequestBytes) {
        pollfd ready{connection, POLLIN, 0};
        const int wait_ms = wait_ms_until(deadline);
        if (wait_ms == 0) {
            timed_out = true;
            return std::nullopt;
        }
        const int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return std::nullopt;
        if (polled == 0) continue;
        const std::size_t want = std::min(sizeof buffer, kMaxRequestBytes - line.size());
        const ssize_t got = ::recv(connection, buffer, want, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        const std::size_t feed = chunk.find('\n');
        if (feed != std::string_view::npos) {
            line.append(chunk.substr(0, feed + 1));
            break;
        }
        line.append(chunk);
    }
    return line;
}

// The reply, within the script's deadline: a script that stops reading
// must not hold the supervisor past it. A failed write is dropped.
void write_all(int connection, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{connection, POLLOUT, 0};
            const int wait_ms = wait_ms_until(deadline);
            if (wait_ms == 0 || ::poll(&ready, 1, wait_ms) <= 0) return;
            continue;
        }
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace

std::string_view helper_module() { return kHelperModule; }

std::expected<Listener, int> open_listener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(errno);
    Listener listener;
    listener.fd = utils::UniqueFd(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        return std::unexpected(errno);
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::unexpected(errno);
    listener.port = ntohs(address.sin_port);
    listener.nonce = utils::Uuid::v4().to_string();
    return listener;
}

std::expected<Request, std::string> parse_request(std::string_view line, std::string_view nonce) {
    auto read = json::parse_value(line);
    if (!read) return std::unexpected("bad request: " + read.error().to_string());
    const nlohmann::json& value = *read;
    const auto given = value.is_object() ? value.find("nonce") : value.end();
    // Compared in constant time: the nonce is the run's only credential.
    if (!value.is_object() || given == value.end() || !given->is_string() ||
        given->get_ref<const std::string&>().size() != nonce.size() ||
        CRYPTO_memcmp(given->get_ref<const std::string&>().data(), nonce.data(), nonce.size()) != 0) {
        return std::unexpected(std::string("bad request: wrong nonce"));
    }
    const auto tool = value.find("tool");
    if (tool == value.end() || !tool->is_string()) return std::unexpected(std::string("bad request: no tool"));
    Request request;
    request.tool = tool->get<std::string>();
    const auto args = value.find("args");
    request.args = args == value.end() ? std::string("{}")
                                       : args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return request;
}

ToolOutcome PythonToolDispatcher::dispatch(std::string tool, std::string args) const {
    ToolCall call{std::move(tool), std::move(args), app_, state_, ToolCtx{}, false};
    return runtime::block_on(dispatch_tool(std::move(call)));
}

std::optional<std::uint64_t> serve(int connection, const PythonToolDispatcher& dispatcher, std::string_view nonce,
                                   std::uint64_t calls_so_far, std::chrono::steady_clock::time_point deadline) {
    bool timed_out = false;
    auto line = read_line(connection, deadline, timed_out);
    if (timed_out) return std::nullopt;
    if (!line) return 0;
    auto request = parse_request(*line, nonce);
    ToolOutcome outcome;
    std::uint64_t counted = 0;
    if (!request) {
        outcome = refused(request.error());
    } else if (calls_so_far >= kMaxCalls) {
        outcome = refused("this script already made " + std::to_string(kMaxCalls) + " tool calls");
    } else if (request->tool == "run_shell") {
        outcome = refused("a script cannot call run_shell; call it yourself");
        counted = 1;
    } else if (request->tool == "execute_python") {
        outcome = refused("a script cannot start another script");
        counted = 1;
    } else {
        // The tool runs on the run time; the script's deadline still bounds
        // the wait (a call past it is abandoned, its answer dropped).
        counted = 1;
        auto answer = std::async(std::launch::async, [dispatcher, tool = request->tool, args = request->args] {
            return dispatcher.dispatch(tool, args);
        });
        if (answer.wait_until(deadline) != std::future_status::ready) {
            // The future's destructor would wait for the call: hand it to a
            // thread that outlives this serving.
            std::thread([pending = std::move(answer)]() mutable { pending.wait(); }).detach();
            return std::nullopt;
        }
        outcome = answer.get();
    }
    write_all(connection, reply_line(outcome), deadline);
    return counted;
}

}  // namespace tavik::commands::agent_tools::python_tool_server
