#include "dreamina_mcp/dreamina_stdio.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "dreamina_install/dreamina_install.hpp"
#include "dreamina_mcp/dreamina_tools.hpp"
#include "platform/app_config.hpp"
#include "utils/utf8.hpp"

namespace tavik::dreamina::stdio {
using nlohmann::json;

namespace {

json no_parameters() { return json{{"properties", json::object()}, {"type", "object"}}; }

json descriptor(const char* name, const char* description, json schema) {
    return json{{"description", description}, {"inputSchema", std::move(schema)}, {"name", name}};
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// One line at a time from a file descriptor, with the line feed (and a
// carriage return before it) removed. Reads are blocking, so they run on
// the blocking pool while the run time's one thread serves the rest.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // A line; none at the end of input; an error text.
    runtime::Task<std::expected<std::optional<std::string>, std::string>> next() {
        for (;;) {
            if (auto line = take_line()) co_return std::move(*line);
            if (ended_) {
                if (buffer_.empty() || skipping_) co_return std::optional<std::string>();
                std::string last = std::move(buffer_);
                buffer_.clear();
                co_return checked(std::move(last));
            }
            const int fd = fd_;
            auto read_some = [fd]() -> std::expected<std::string, std::string> {
                std::string chunk(8192, '\0');
                for (;;) {
                    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
                    if (n >= 0) {
                        chunk.resize(static_cast<std::size_t>(n));
                        return chunk;
                    }
                    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
                }
            };
            auto chunk = co_await runtime::spawn_blocking(std::move(read_some));
            if (!chunk) co_return std::unexpected(chunk.error());
            if (chunk->empty()) {
                ended_ = true;
                continue;
            }
            feed(*chunk);
        }
    }

private:
    static std::expected<std::optional<std::string>, std::string> checked(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (utils::lossy_utf8(line) != line) return std::unexpected(std::string("stream did not contain valid UTF-8"));
        return std::optional<std::string>(std::move(line));
    }

    void feed(std::string_view chunk) {
        while (!chunk.empty()) {
            const auto feed_at = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, feed_at);
            if (!skipping_) {
                buffer_.append(piece);
                if (buffer_.size() > kMaxLineBytes) {
                    buffer_.clear();
                    skipping_ = true;
                }
            }
            if (feed_at == std::string_view::npos) return;
            if (skipping_) {
                skipping_ = false;
            } else {
                lines_.push_back(std::move(buffer_));
                buffer_.clear();
            }
            chunk.remove_prefix(feed_at + 1);
        }
    }

    std::optional<std::expected<std::optional<std::string>, std::string>> take_line() {
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.erase(lines_.begin());
        return checked(std::move(line));
    }

    int fd_;
    std::string buffer_;
    std::vector<std::string> lines_;
    bool skipping_ = false;
    bool ended_ = false;
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

runtime::Task<void> serve(int input_fd, int output_fd, std::expected<void, std::string>* result, asio::io_context* io) {
    *result = co_await run_stdio_server(input_fd, output_fd);
    io->stop();
}

}  // namespace

json tools() {
    const json params_schema{{"properties", {{"params", {{"type", "object"}}}}}, {"required", {"params"}}, {"type", "object"}};
    const json job_schema{{"properties", {{"jobId", {{"type", "string"}}}}}, {"required", {"jobId"}}, {"type", "object"}};
    return json::array({
        descriptor("account_status", "Check the connected global Dreamina account.", no_parameters()),
        descriptor("login_start", "Start official Dreamina sign-in.", no_parameters()),
        descriptor("login_poll", "Poll the active Dreamina sign-in.", no_parameters()),
        descriptor("logout", "Sign Dreamina out.", no_parameters()),
        descriptor("models_explore", "List live models from Dreamina.",
                   json{{"properties", {{"type", {{"enum", {"image", "video"}}}}}}, {"type", "object"}}),
        descriptor("generate_image", "Quote or submit image generation through Tavik's approval card.", params_schema),
        descriptor("generate_video", "Quote or submit video generation through Tavik's approval card.", params_schema),
        descriptor("job_status", "Read a Dreamina generation job.", job_schema),
        descriptor("get_result", "Read a Dreamina generation result.", job_schema),
    });
}

json tool_result(const std::expected<json, std::string>& outcome) {
    if (!outcome) {
        return json{{"content", json::array({{{"text", outcome.error()}, {"type", "text"}}})}, {"isError", true}};
    }
    return json{{"content", json::array({{{"text", compact(*outcome)}, {"type", "text"}}})},
                {"isError", false},
                {"structuredContent", *outcome}};
}

runtime::Task<std::optional<std::string>> answer_line(std::string line) {
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("id")) co_return std::nullopt;
    const json id = request["id"];
    const std::string method = request.contains("method") && request["method"].is_string() ? request["method"].get<std::string>() : "";
    const json params = request.contains("params") ? request["params"] : json::object();

    json answer{{"id", id}, {"jsonrpc", "2.0"}};
    if (method == "initialize") {
        answer["result"] = json{{"capabilities", {{"tools", json::object()}}},
                                {"protocolVersion", "2025-06-18"},
                                {"serverInfo", {{"name", "tavik-dreamina"}, {"version", std::string(app_handlers::app_config().version)}}}};
    } else if (method == "tools/list") {
        answer["result"] = json{{"tools", tools()}};
    } else if (method == "tools/call") {
        std::string name = params.is_object() && params.contains("name") && params["name"].is_string() ? params["name"].get<std::string>() : "";
        json arguments = params.is_object() && params.contains("arguments") ? params["arguments"] : json::object();
        auto outcome = co_await call_tool(std::move(name), std::move(arguments));
        answer["result"] = tool_result(outcome);
    } else {
        answer["error"] = json{{"code", -32601}, {"message", "method not found: " + method}};
    }
    co_return compact(answer) + "\n";
}

runtime::Task<std::expected<void, std::string>> run_stdio_server(int input_fd, int output_fd) {
    LineReader reader(input_fd);
    for (;;) {
        auto line = co_await reader.next();
        if (!line) co_return std::unexpected(line.error());
        if (!*line) co_return std::expected<void, std::string>{};
        std::string text = std::move(**line);
        auto answer = co_await answer_line(std::move(text));
        if (!answer) continue;
        if (auto written = write_all(output_fd, *answer); !written) co_return std::unexpected(written.error());
    }
}

int run_stdio_process() {
    // A client that went away shows as a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Never destroyed: work of the update check may still be on the
    // blocking pool when the server ends, and it resumes on this context.
    auto* io = new asio::io_context(1);
    std::expected<void, std::string> result;
    asio::co_spawn(*io, update_if_due(configured_release_source()), asio::detached);
    asio::co_spawn(*io, serve(0, 1, &result, io), asio::detached);
    io->run();
    int status = 0;
    if (!result) {
        std::fprintf(stderr, "Dreamina MCP: %s\n", result.error().c_str());
        status = 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // An update check still downloading is abandoned with the process
    // rather than awaited: the server's life is its standard input's.
    std::_Exit(status);
}

}  // namespace tavik::dreamina::stdio
