#include "local_agent/codex.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "local_agent/detect.hpp"
#include "server/http_client.hpp"
#include "utils/child_process.hpp"
#include "utils/child_stderr_tail.hpp"
#include "utils/json/value.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::local_agent::codex {

namespace {

using nlohmann::json;
using CodexClock = std::chrono::steady_clock;

std::string codex_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// An id answers a request only as the very same unsigned number: a text
// holding its digits, a negative or a fractional number never does.
bool codex_id_matches(const json& id, std::uint64_t wanted) {
    if (id.is_number_unsigned()) return id.get<std::uint64_t>() == wanted;
    return false;
}

}  // namespace

struct AppServer::Pipes {
    utils::SpawnedChild child;
    asio::posix::stream_descriptor input;
    asio::posix::stream_descriptor output;
};

AppServer::AppServer(std::unique_ptr<Pipes> pipes, std::chrono::milliseconds wait)
    : pipes_(std::move(pipes)), wait_(wait), stderr_tail_(std::make_shared<utils::LineTail>(kStderrTailLines)) {}

AppServer::~AppServer() {
    if (!pipes_) return;
    std::error_code ignored;
    pipes_->input.close(ignored);
    pipes_->output.close(ignored);
    // The child (its group) is killed and reaped by its handle's drop, which
    // waits for it: that belongs on the blocking pool, never on the worker
    // that happens to drop the server.
    asio::post(runtime::blocking_pool(),
               [pipes = std::shared_ptr<Pipes>(std::move(pipes_))] { pipes->child.kill_and_reap(); });
}

runtime::Task<std::expected<std::unique_ptr<AppServer>, std::string>> AppServer::spawn(std::filesystem::path executable,
                                                                                       std::filesystem::path cwd,
                                                                                       std::chrono::milliseconds wait) {
    using Answer = std::expected<std::unique_ptr<AppServer>, std::string>;
    detect::ProcessCommand prepared = detect::command_for(executable);
    prepared.command.arguments = {"app-server"};
    prepared.options.working_dir = std::move(cwd);
    prepared.options.stdin_pipe = true;
    prepared.options.stdout_pipe = true;
    prepared.options.stderr_pipe = true;
    prepared.options.own_group = true;
    auto started = utils::spawn_child(prepared.command, prepared.options);
    if (!started) co_return Answer(std::unexpected("spawn codex: " + std::string(std::strerror(started.error()))));
    if (started->stdin_fd() < 0) co_return Answer(std::unexpected(std::string("codex: no stdin")));
    if (started->stdout_fd() < 0) co_return Answer(std::unexpected(std::string("codex: no stdout")));
    // The reactor owns copies of the descriptors; the handle keeps only the
    // child.
    const int input_fd = ::fcntl(started->stdin_fd(), F_DUPFD_CLOEXEC, 3);
    if (input_fd < 0) co_return Answer(std::unexpected(std::string("codex: no stdin")));
    const int output_fd = ::fcntl(started->stdout_fd(), F_DUPFD_CLOEXEC, 3);
    if (output_fd < 0) {
        ::close(input_fd);
        co_return Answer(std::unexpected(std::string("codex: no stdout")));
    }
    const int error_fd = started->stderr_fd() >= 0 ? ::fcntl(started->stderr_fd(), F_DUPFD_CLOEXEC, 3) : -1;
    started->close_stdin();
    started->close_stdout();
    started->close_stderr();
    auto executor = runtime::async_pool().get_executor();
    auto pipes =
        std::unique_ptr<Pipes>(new Pipes{std::move(*started), asio::posix::stream_descriptor(executor, input_fd),
                                         asio::posix::stream_descriptor(executor, output_fd)});
    std::unique_ptr<AppServer> server(new AppServer(std::move(pipes), wait));
    if (error_fd >= 0) runtime::spawn(utils::collect_stderr_tail(error_fd, server->stderr_tail_));

    json client_info = {{"name", "tavik_desktop"}, {"title", "Tavik"}, {"version", std::string(server::kAppVersion)}};
    json params = {{"clientInfo", std::move(client_info)}};
    auto initializing = server->request("initialize", std::move(params), [](const std::string&, const json&) {});
    auto initialized = co_await std::move(initializing);
    if (!initialized) co_return Answer(std::unexpected(std::move(initialized.error())));
    auto notifying = server->notify("notifications/initialized", json::object());
    auto notified = co_await std::move(notifying);
    if (!notified) co_return Answer(std::unexpected(std::move(notified.error())));
    co_return Answer(std::move(server));
}

runtime::Task<std::expected<void, std::string>> AppServer::send(json message) {
    std::string line = codex_compact(message);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        int error = 0;
        const ssize_t n = utils::write_to_child_quietly(pipes_->input.native_handle(), rest, error);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) co_return std::unexpected(std::string("codex stdin: nothing was written"));
        if (error != EAGAIN && error != EWOULDBLOCK)
            co_return std::unexpected("codex stdin: " + std::string(std::strerror(error)));
        auto writable = pipes_->input.async_wait(asio::posix::stream_descriptor::wait_write,
                                                 asio::experimental::as_tuple(asio::use_awaitable));
        std::error_code waited;
        std::tie(waited) = co_await std::move(writable);
        if (waited) co_return std::unexpected("codex stdin: " + waited.message());
    }
    co_return std::expected<void, std::string>();
}

runtime::Task<std::expected<void, std::string>> AppServer::notify(std::string method, json params) {
    json message = {{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
    co_return co_await send(std::move(message));
}

runtime::Task<std::expected<json, std::string>> AppServer::request(std::string method, json params,
                                                                   NotificationSink sink) {
    const std::uint64_t id = ++next_id_;
    json message = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    auto sending = send(std::move(message));
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    for (;;) {
        const auto deadline = CodexClock::now() + wait_;
        auto reading = next_incoming_until(deadline);
        auto incoming = co_await std::move(reading);
        if (!incoming) co_return std::unexpected(std::move(incoming.error()));
        if (!*incoming) co_return std::unexpected(fmt::format("codex: {} timed out", method));
        Incoming& got = **incoming;
        if (got.kind == Incoming::Kind::notification) {
            if (sink) sink(got.method, got.params);
            continue;
        }
        const auto found = got.message.find("id");
        if (found == got.message.end() || !codex_id_matches(*found, id)) continue;
        if (const auto error = got.message.find("error"); error != got.message.end()) {
            co_return std::unexpected(fmt::format("codex {}: {}", method, codex_compact(*error)));
        }
        const auto result = got.message.find("result");
        co_return result == got.message.end() ? json(nullptr) : *result;
    }
}

runtime::Task<std::expected<Incoming, std::string>> AppServer::next_incoming() {
    auto reading = next_incoming_until(std::nullopt);
    auto incoming = co_await std::move(reading);
    if (!incoming) co_return std::unexpected(std::move(incoming.error()));
    co_return std::move(**incoming);
}

runtime::Task<std::expected<AppServer::ReadEnd, std::string>> AppServer::read_line(
    std::optional<CodexClock::time_point> deadline, std::string& line) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        if (const auto feed = pending_.find('\n', scanned_); feed != std::string::npos) {
            line = pending_.substr(0, feed);
            pending_.erase(0, feed + 1);
            scanned_ = 0;
            if (line.ends_with('\r')) line.pop_back();
            if (utils::lossy_utf8(line) != line) {
                co_return std::unexpected(std::string("codex stdout: stream did not contain valid UTF-8"));
            }
            co_return ReadEnd::line;
        }
        scanned_ = pending_.size();
        // Far above any answer the child gives; past it a runaway line
        // would only grow without end.
        if (pending_.size() > kStdoutLineLimit) co_return std::unexpected(std::string("codex stdout: line too long"));
        // Wait for readiness, then read without blocking: a wait that is
        // abandoned (a time-out, the caller's own) has taken no bytes.
        std::error_code waited;
        if (deadline) {
            if (CodexClock::now() >= *deadline) co_return ReadEnd::timed_out;
            asio::steady_timer timer(runtime::async_pool().get_executor(), *deadline);
            auto readable = pipes_->output.async_wait(asio::posix::stream_descriptor::wait_read,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
            auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            auto race = std::move(readable) || std::move(expiry);
            auto outcome = co_await std::move(race);
            if (outcome.index() == 1) co_return ReadEnd::timed_out;
            std::tie(waited) = std::get<0>(outcome);
        } else {
            auto readable = pipes_->output.async_wait(asio::posix::stream_descriptor::wait_read,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
            std::tie(waited) = co_await std::move(readable);
        }
        if (waited) co_return std::unexpected("codex stdout: " + waited.message());
        std::array<char, 8192> chunk{};
        const ssize_t n = ::read(pipes_->output.native_handle(), chunk.data(), chunk.size());
        if (n > 0) {
            pending_.append(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) co_return ReadEnd::eof;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        co_return std::unexpected("codex stdout: " + std::string(std::strerror(errno)));
    }
}

runtime::Task<std::expected<std::optional<Incoming>, std::string>> AppServer::next_incoming_until(
    std::optional<CodexClock::time_point> deadline) {
    using Answer = std::expected<std::optional<Incoming>, std::string>;
    for (;;) {
        std::string line;
        auto reading = read_line(deadline, line);
        auto end = co_await std::move(reading);
        if (!end) co_return Answer(std::unexpected(std::move(end.error())));
        if (*end == ReadEnd::timed_out) co_return Answer(std::nullopt);
        if (*end == ReadEnd::eof) {
            // The child's last words reach its error pipe a moment after its
            // output closes.
            co_await runtime::sleep_for(std::chrono::milliseconds(200));
            co_return Answer(std::unexpected(exit_message()));
        }
        json value = json::parse(line, nullptr, false);
        if (value.is_discarded() || !value.is_object()) continue;
        const auto method = value.find("method");
        const bool has_method = method != value.end() && method->is_string();
        const auto id = value.find("id");
        const bool has_id = id != value.end();
        if (has_method && has_id) {
            json reply = {{"error",
                           {{"code", -32601},
                            {"message", fmt::format("{} is not supported by Tavik", method->get<std::string>())}}},
                          {"id", *id},
                          {"jsonrpc", "2.0"}};
            auto replying = send(std::move(reply));
            auto replied = co_await std::move(replying);
            if (!replied) co_return Answer(std::unexpected(std::move(replied.error())));
            continue;
        }
        if (has_method) {
            Incoming note;
            note.kind = Incoming::Kind::notification;
            note.method = method->get<std::string>();
            const auto params = value.find("params");
            note.params = params == value.end() ? json(nullptr) : *params;
            co_return Answer(std::move(note));
        }
        if (has_id) {
            Incoming response;
            response.kind = Incoming::Kind::response;
            response.message = std::move(value);
            co_return Answer(std::move(response));
        }
    }
}

std::string AppServer::exit_message() const {
    const std::string tail = stderr_tail_->joined();
    return tail.empty() ? std::string("codex exited") : "codex exited: " + tail;
}

runtime::Task<void> AppServer::shutdown(std::unique_ptr<AppServer> server) {
    if (!server || !server->pipes_) co_return;
    std::error_code ignored;
    server->pipes_->input.close(ignored);
    server->pipes_->output.close(ignored);
    // Killing and reaping waits for the child: off the async pool.
    auto pipes = std::move(server->pipes_);
    auto reaping = runtime::spawn_blocking([pipes = std::shared_ptr<Pipes>(std::move(pipes))] {
        pipes->child.kill_and_reap();
        return 0;
    });
    (void)co_await std::move(reaping);
}

// ---- the readers of its answers -----------------------------------------

std::vector<LocalModel> parse_models(const json& result) {
    std::vector<LocalModel> models;
    if (!result.is_object()) return models;
    const auto data = result.find("data");
    if (data == result.end() || !data->is_array()) return models;
    for (const json& entry : *data) {
        if (!entry.is_object()) continue;
        if (const auto hidden = entry.find("hidden"); hidden != entry.end() && *hidden == json(true)) continue;
        LocalModel model;
        if (const auto named = entry.find("model"); named != entry.end()) {
            if (!named->is_string()) continue;
            model.id = named->get<std::string>();
        } else if (const auto id = entry.find("id"); id != entry.end() && id->is_string()) {
            model.id = id->get<std::string>();
        } else {
            continue;
        }
        const auto text_of = [&](const char* key) -> std::optional<std::string> {
            const auto found = entry.find(key);
            if (found == entry.end() || !found->is_string()) return std::nullopt;
            return found->get<std::string>();
        };
        model.label = text_of("displayName").value_or(model.id);
        model.description = text_of("description").value_or(std::string());
        if (const auto is_default = entry.find("isDefault"); is_default != entry.end() && is_default->is_boolean()) {
            model.is_default = is_default->get<bool>();
        }
        if (const auto efforts = entry.find("supportedReasoningEfforts");
            efforts != entry.end() && efforts->is_array()) {
            for (const json& effort : *efforts) {
                if (!effort.is_object()) continue;
                const auto level = effort.find("reasoningEffort");
                if (level != effort.end() && level->is_string())
                    model.effort_levels.push_back(level->get<std::string>());
            }
        }
        model.default_effort = text_of("defaultReasoningEffort");
        models.push_back(std::move(model));
    }
    return models;
}

std::expected<LoginPrompt, std::string> login_prompt(const json& result) {
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!result.is_object()) return std::nullopt;
        const auto found = result.find(key);
        if (found == result.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const auto code = text_of("userCode");
    const auto verification = text_of("verificationUrl");
    const auto auth = text_of("authUrl");
    if (code) {
        if (verification) return LoginPrompt{*verification, code};
    } else if (auth) {
        return LoginPrompt{*auth, std::nullopt};
    }
    return std::unexpected(std::string("codex: login did not return a sign-in page"));
}

namespace {

runtime::Task<bool> codex_port_accepts(asio::ip::address address, std::uint16_t port) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    asio::steady_timer timer(executor, std::chrono::milliseconds(500));
    auto connecting =
        socket.async_connect(asio::ip::tcp::endpoint(address, port), asio::experimental::as_tuple(asio::use_awaitable));
    auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto race = std::move(connecting) || std::move(expiry);
    auto outcome = co_await std::move(race);
    if (outcome.index() != 0) co_return false;
    const std::error_code error = std::get<0>(std::get<0>(outcome));
    std::error_code ignored;
    socket.close(ignored);
    co_return !error;
}

}  // namespace

runtime::Task<bool> port_in_use(std::uint16_t port) {
    using namespace asio::experimental::awaitable_operators;
    auto four = codex_port_accepts(asio::ip::address_v4::loopback(), port);
    auto six = codex_port_accepts(asio::ip::address_v6::loopback(), port);
    auto both = std::move(four) && std::move(six);
    std::tuple<bool, bool> answers = co_await std::move(both);
    co_return std::get<0>(answers) || std::get<1>(answers);
}

std::expected<void, std::string> remove_file_if_present(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected("clear isolated Codex authentication: " + std::string(std::strerror(errno)));
}

std::expected<void, std::string> clear_isolated_auth() {
    auto data = utils::data_dir();
    if (!data) return std::unexpected("resolve Tavik app data: " + data.error().to_string());
    return remove_file_if_present(*data / "codex-agent-runtime" / "auth.json");
}

}  // namespace tavik::local_agent::codex

TAVIK_JSON_INSTANTIATE(tavik::local_agent::codex::LoginCode);
