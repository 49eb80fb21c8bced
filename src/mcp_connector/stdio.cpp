#include "mcp_connector/stdio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <variant>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include "mcp_connector/client.hpp"
#include "utils/utf8.hpp"

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::mutex& stdio_settings_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<StdioLaunch>& stdio_launch_setting() {
    static std::optional<StdioLaunch> launch;
    return launch;
}
std::atomic<std::int64_t>& stdio_reply_limit_ms() {
    static std::atomic<std::int64_t> limit{std::chrono::milliseconds(kStdioReplyLimit).count()};
    return limit;
}

std::string stdio_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool is_reply_id(const json& id, std::uint64_t wanted) {
    if (id.is_number_unsigned()) return id.get<std::uint64_t>() == wanted;
    if (id.is_number_integer()) return id.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(id.get<std::int64_t>()) == wanted;
    return false;
}

std::string wait_status_text(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
    return "unknown";
}

}  // namespace

void set_stdio_launch(std::optional<StdioLaunch> launch) {
    std::lock_guard lock(stdio_settings_mutex());
    stdio_launch_setting() = std::move(launch);
}

void set_stdio_reply_limit(std::chrono::milliseconds limit) { stdio_reply_limit_ms() = limit.count(); }

McpStdio::McpStdio(utils::SpawnedChild child, int input_fd, int output_fd)
    : child_(std::move(child)),
      input_(runtime::async_pool().get_executor(), input_fd),
      output_(runtime::async_pool().get_executor(), output_fd) {}

McpStdio::~McpStdio() {
    // The pipes close before the child is killed and reaped.
    std::error_code ignored;
    input_.close(ignored);
    output_.close(ignored);
}

runtime::Task<std::expected<std::unique_ptr<McpStdio>, std::string>> McpStdio::spawn(ProfileLocation location) {
    utils::ChildCommand command;
    std::optional<StdioLaunch> launch;
    {
        std::lock_guard lock(stdio_settings_mutex());
        launch = stdio_launch_setting();
    }
    if (launch) {
        command.program = launch->program;
        command.arguments = launch->arguments;
    } else {
        std::error_code error;
        command.program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) co_return std::unexpected("Dreamina MCP executable: " + error.message());
        command.arguments = {std::string(kDreaminaStdioArgument)};
    }
    command.environment = {{"TAVIK_DREAMINA_PROFILE", location.profile()},
                           {"TAVIK_DREAMINA_STATE_DIR", location.state_dir().string()}};
    utils::SpawnOptions options;
    options.stdin_pipe = true;
    options.stdout_pipe = true;
    options.stderr_pipe = false;
    auto started = utils::spawn_child(command, options);
    if (!started) co_return std::unexpected("Dreamina MCP start: " + std::string(std::strerror(started.error())));
    if (started->stdin_fd() < 0) co_return std::unexpected(std::string("Dreamina MCP stdin unavailable"));
    if (started->stdout_fd() < 0) co_return std::unexpected(std::string("Dreamina MCP stdout unavailable"));
    // The descriptors pass to the run time's reactor, which owns and closes
    // its own copies.
    const int input_fd = ::fcntl(started->stdin_fd(), F_DUPFD_CLOEXEC, 3);
    if (input_fd < 0) co_return std::unexpected(std::string("Dreamina MCP stdin unavailable"));
    const int output_fd = ::fcntl(started->stdout_fd(), F_DUPFD_CLOEXEC, 3);
    if (output_fd < 0) {
        ::close(input_fd);
        co_return std::unexpected(std::string("Dreamina MCP stdout unavailable"));
    }
    started->close_stdin();
    started->close_stdout();
    std::unique_ptr<McpStdio> client(new McpStdio(std::move(*started), input_fd, output_fd));

    json params = {{"capabilities", json::object()},
                   {"clientInfo", {{"name", std::string(kClientName)}, {"version", std::string(kClientVersion)}}},
                   {"protocolVersion", std::string(kProtocolVersion)}};
    std::string initialize_method = "initialize";
    auto initializing = client->request(std::move(initialize_method), std::move(params));
    auto initialized = co_await std::move(initializing);
    if (!initialized) co_return std::unexpected(initialized.error());
    std::string initialized_method = "notifications/initialized";
    json no_params = json::object();
    auto notifying = client->notify(std::move(initialized_method), std::move(no_params));
    auto notified = co_await std::move(notifying);
    if (!notified) co_return std::unexpected(notified.error());
    co_return client;
}

runtime::Task<std::expected<void, std::string>> McpStdio::send(json message) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(stdio_reply_limit_ms().load());
    std::string line = stdio_compact(message);
    line.push_back('\n');
    co_return co_await write_line(std::move(line), deadline);
}

runtime::Task<std::expected<void, std::string>> McpStdio::notify(std::string method, json params) {
    json message = {{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
    co_return co_await send(std::move(message));
}

runtime::Task<std::expected<json, std::string>> McpStdio::request(std::string method, json params) {
    const std::uint64_t id = ++counter_;
    json message = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    auto sent = co_await send(std::move(message));
    if (!sent) co_return std::unexpected(sent.error());
    const auto deadline = Clock::now() + std::chrono::milliseconds(stdio_reply_limit_ms().load());
    for (;;) {
        bool timed_out = false;
        auto line = co_await read_line(deadline, timed_out);
        if (timed_out) co_return std::unexpected(fmt::format("Dreamina MCP {} timed out", method));
        if (!line) co_return std::unexpected("Dreamina MCP stdout: " + line.error());
        if (!line->has_value()) {
            std::string status = co_await exit_description_soon();
            co_return std::unexpected(fmt::format("Dreamina MCP exited ({})", status));
        }
        const json value = json::parse(**line, nullptr, false);
        if (value.is_discarded() || !value.is_object()) continue;
        const auto found_id = value.find("id");
        if (found_id == value.end() || !is_reply_id(*found_id, id)) continue;
        if (const auto error = value.find("error"); error != value.end()) {
            co_return std::unexpected(fmt::format("Dreamina MCP {}: {}", method, stdio_compact(*error)));
        }
        const auto result = value.find("result");
        co_return result == value.end() ? json(nullptr) : *result;
    }
}

runtime::Task<std::expected<void, std::string>> McpStdio::write_line(std::string line, Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    const json parsed = json::parse(line, nullptr, false);
    const std::string method = parsed.is_object() ? parsed.value("method", std::string()) : std::string();
    std::string_view rest = line;
    while (!rest.empty()) {
        int error = 0;
        const ssize_t n = utils::write_to_child_quietly(input_.native_handle(), rest, error);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) co_return std::unexpected(std::string("Dreamina MCP stdin: nothing was written"));
        if (error != EAGAIN && error != EWOULDBLOCK) {
            co_return std::unexpected("Dreamina MCP stdin: " + std::string(std::strerror(error)));
        }
        // A child that stops reading cannot hold the caller past the limit.
        if (Clock::now() >= deadline) co_return std::unexpected(fmt::format("Dreamina MCP {} timed out", method));
        asio::steady_timer timer(runtime::async_pool().get_executor(), deadline);
        auto writable = input_.async_wait(asio::posix::stream_descriptor::wait_write, asio::experimental::as_tuple(asio::use_awaitable));
        auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        auto race = std::move(writable) || std::move(expiry);
        auto outcome = co_await std::move(race);
        if (outcome.index() == 1) co_return std::unexpected(fmt::format("Dreamina MCP {} timed out", method));
        if (const auto [waited] = std::get<0>(outcome); waited) {
            co_return std::unexpected("Dreamina MCP stdin: " + waited.message());
        }
    }
    co_return std::expected<void, std::string>();
}

runtime::Task<std::expected<std::optional<std::string>, std::string>> McpStdio::read_line(Clock::time_point deadline,
                                                                                         bool& timed_out) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        if (const auto feed = pending_.find('\n', scanned_); feed != std::string::npos) {
            std::string line = pending_.substr(0, feed);
            pending_.erase(0, feed + 1);
            scanned_ = 0;
            if (utils::lossy_utf8(line) != line) co_return std::unexpected(std::string("stream did not contain valid UTF-8"));
            co_return std::optional<std::string>(std::move(line));
        }
        scanned_ = pending_.size();
        // A child that never ends its line is cut off rather than held.
        if (pending_.size() > kMaxReplyBytes) {
            co_return std::unexpected(fmt::format("line exceeds {} bytes", kMaxReplyBytes));
        }
        if (Clock::now() >= deadline) {
            timed_out = true;
            co_return std::unexpected(std::string());
        }
        std::array<char, kStdioReadChunk> chunk{};
        asio::steady_timer timer(runtime::async_pool().get_executor(), deadline);
        auto readable = output_.async_read_some(asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
        auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        auto race = std::move(readable) || std::move(expiry);
        auto outcome = co_await std::move(race);
        if (outcome.index() == 1) {
            timed_out = true;
            co_return std::unexpected(std::string());
        }
        const auto [error, count] = std::get<0>(outcome);
        if (error == asio::error::eof) co_return std::optional<std::string>();
        if (error) co_return std::unexpected(error.message());
        pending_.append(chunk.data(), count);
    }
}

runtime::Task<std::string> McpStdio::exit_description_soon() {
    // The output closes a moment before the exit is visible; a child that
    // is still running a second later is reported as such.
    for (int tries = 0; tries < 50; ++tries) {
        auto reaped = child_.try_reap();
        if (!reaped) co_return std::string("unknown");
        if (reaped->has_value()) co_return wait_status_text(**reaped);
        co_await runtime::sleep_for(std::chrono::milliseconds(20));
    }
    co_return std::string("unknown");
}

ToolReply stdio_tool_reply(const json& result) {
    ToolReply reply;
    if (!result.is_object()) return reply;
    if (const auto content = result.find("content"); content != result.end() && content->is_array()) {
        bool first = true;
        for (const auto& item : *content) {
            if (!item.is_object()) continue;
            const auto text = item.find("text");
            if (text == item.end() || !text->is_string()) continue;
            if (!first) reply.text.push_back('\n');
            reply.text += text->get<std::string>();
            first = false;
        }
    }
    if (const auto structured = result.find("structuredContent"); structured != result.end()) reply.structured = *structured;
    if (const auto is_error = result.find("isError"); is_error != result.end()) reply.is_error = *is_error == json(true);
    return reply;
}

namespace stdio {
namespace {

struct StdioClients {
    runtime::AsyncMutex lock;
    std::map<ProfileLocation, std::shared_ptr<Slot>> slots;  // guarded by `lock`
};

// Never destroyed: the run time's threads may still be queued on its lock
// while the process exits, and the children end with the process anyway.
StdioClients& stdio_clients() {
    static StdioClients* clients = new StdioClients;
    return *clients;
}

runtime::Task<void> forget_in_background(ProfileLocation location) {
    auto& clients = stdio_clients();
    std::shared_ptr<Slot> unlinked;
    {
        auto guard = co_await clients.lock.lock();
        if (const auto found = clients.slots.find(location); found != clients.slots.end()) {
            unlinked = std::move(found->second);
            clients.slots.erase(found);
        }
    }
    // Dropped here, or by the call that still holds it.
    unlinked.reset();
}

}  // namespace

runtime::Task<std::shared_ptr<Slot>> client(ProfileLocation location) {
    auto& clients = stdio_clients();
    auto guard = co_await clients.lock.lock();
    auto& slot = clients.slots[std::move(location)];
    if (!slot) slot = std::make_shared<Slot>();
    co_return slot;
}

runtime::Task<std::expected<McpStdio*, std::string>> ensure_client(Slot& slot, ProfileLocation location) {
    if (slot.client) co_return slot.client.get();
    auto started = co_await McpStdio::spawn(std::move(location));
    if (!started) co_return std::unexpected(started.error());
    slot.client = std::move(*started);
    co_return slot.client.get();
}

runtime::Task<std::expected<ToolReply, std::string>> call_tool(ProfileLocation location, std::string name,
                                                               json arguments) {
    ProfileLocation key = location;
    auto slot = co_await client(std::move(key));
    auto guard = co_await slot->lock.lock();
    auto live = co_await ensure_client(*slot, std::move(location));
    if (!live) co_return std::unexpected(live.error());
    json params = {{"arguments", std::move(arguments)}, {"name", std::move(name)}};
    auto result = co_await (*live)->request("tools/call", std::move(params));
    if (!result) {
        slot->client.reset();
        co_return std::unexpected(result.error());
    }
    co_return stdio_tool_reply(*result);
}

runtime::Task<std::expected<std::vector<json>, std::string>> list_tools(ProfileLocation location) {
    ProfileLocation key = location;
    auto slot = co_await client(std::move(key));
    auto guard = co_await slot->lock.lock();
    auto live = co_await ensure_client(*slot, std::move(location));
    if (!live) co_return std::unexpected(live.error());
    std::string list_method = "tools/list";
    json list_params = json::object();
    auto listing = (*live)->request(std::move(list_method), std::move(list_params));
    auto result = co_await std::move(listing);
    if (!result) {
        slot->client.reset();
        co_return std::unexpected(result.error());
    }
    std::vector<json> tools;
    if (const auto listed = result->find("tools"); result->is_object() && listed != result->end() && listed->is_array()) {
        tools.assign(listed->begin(), listed->end());
    }
    co_return tools;
}

void forget(ProfileLocation location) { runtime::spawn(forget_in_background(std::move(location))); }

}  // namespace stdio
}  // namespace tavik::mcp_connector
