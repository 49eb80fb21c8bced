#pragma once
// The Codex CLI's app-server, as the local agent setup drives it for
// sign-in, model listing and account status: one child started with the
// argument `app-server`, JSON-RPC 2.0 with one compact JSON object per line
// on its standard input and output, and the readers of its answers.
//
// An `AppServer` belongs to one asynchronous operation at a time; requests
// go one at a time. Dropping it kills the child (its whole group) at once;
// `shutdown` kills it and waits for it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_agent/local_provider.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::utils {
class LineTail;
class SpawnedChild;
}  // namespace tavik::utils

namespace tavik::local_agent::codex {

inline constexpr std::size_t kStderrTailLines = 12;
// A line from the child longer than this fails the read.
inline constexpr std::size_t kStdoutLineLimit = std::size_t{16} << 20;
inline constexpr std::chrono::seconds kRequestWait{60};

// What the child wrote that its owner is meant to see.
struct Incoming {
    enum class Kind { notification, response };
    Kind kind = Kind::notification;
    std::string method;      // a notification's
    nlohmann::json params;   // a notification's params, null when it has none
    nlohmann::json message;  // a response, whole
};

using NotificationSink = std::function<void(const std::string& method, const nlohmann::json& params)>;

class AppServer {
public:
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    // Starts `executable app-server` in `cwd` (the environment of
    // detect::command_for, CODEX_HOME kept as the user has it) and performs
    // the handshake. `wait` bounds each wait of a request (60 s).
    static runtime::Task<std::expected<std::unique_ptr<AppServer>, std::string>> spawn(
        std::filesystem::path executable, std::filesystem::path cwd, std::chrono::milliseconds wait = kRequestWait);

    runtime::Task<std::expected<void, std::string>> send(nlohmann::json message);
    runtime::Task<std::expected<void, std::string>> notify(std::string method, nlohmann::json params);
    // The response's `result` (null when it has none). Every notification
    // read meanwhile goes to `sink`; each one (and each response to another
    // id) starts a fresh wait.
    runtime::Task<std::expected<nlohmann::json, std::string>> request(std::string method, nlohmann::json params,
                                                                      NotificationSink sink);
    // The next notification or response; requests of the child are answered
    // -32601 on the way. No time limit: callers bound it, and abandoning a
    // call loses nothing that was not returned yet.
    runtime::Task<std::expected<Incoming, std::string>> next_incoming();
    // "codex exited: <last stderr lines>" or "codex exited".
    std::string exit_message() const;
    static runtime::Task<void> shutdown(std::unique_ptr<AppServer> server);

    std::uint64_t last_request_id() const { return next_id_; }
    // The bound of each later wait of a request.
    void set_request_wait(std::chrono::milliseconds wait) { wait_ = wait; }

private:
    struct Pipes;
    AppServer(std::unique_ptr<Pipes> pipes, std::chrono::milliseconds wait);
    enum class ReadEnd { line, eof, timed_out };
    runtime::Task<std::expected<ReadEnd, std::string>> read_line(
        std::optional<std::chrono::steady_clock::time_point> deadline, std::string& line);
    runtime::Task<std::expected<std::optional<Incoming>, std::string>> next_incoming_until(
        std::optional<std::chrono::steady_clock::time_point> deadline);

    std::unique_ptr<Pipes> pipes_;
    std::chrono::milliseconds wait_;
    std::uint64_t next_id_ = 0;
    std::string pending_;
    std::size_t scanned_ = 0;
    std::shared_ptr<utils::LineTail> stderr_tail_;
};

// The LocalModel records of one "model/list" result page. Never fails.
std::vector<LocalModel> parse_models(const nlohmann::json& result);

// Where the user signs in, from an "account/login/start" result.
struct LoginPrompt {
    std::string url;
    std::optional<std::string> code;
    friend bool operator==(const LoginPrompt&, const LoginPrompt&) = default;
};
std::expected<LoginPrompt, std::string> login_prompt(const nlohmann::json& result);

// The payload of "local-agent-login-code".
struct LoginCode {
    std::string code;
    std::string url;
    friend bool operator==(const LoginCode&, const LoginCode&) = default;
};

// True when something accepts connections on 127.0.0.1 or ::1 at `port`
// (both tried at once, 500 ms each). Never fails.
runtime::Task<bool> port_in_use(std::uint16_t port);

// Deletes "codex-agent-runtime/auth.json" in the application's data folder
// (the isolated Codex home); nothing there is no failure.
std::expected<void, std::string> clear_isolated_auth();
std::expected<void, std::string> remove_file_if_present(const std::filesystem::path& path);

}  // namespace tavik::local_agent::codex

namespace tavik::json {
template <>
struct Codec<local_agent::codex::LoginCode> : Record<local_agent::codex::LoginCode, "LoginCode"> {
    using T = local_agent::codex::LoginCode;
    static constexpr auto fields = std::tuple{field<"code">(&T::code), field<"url">(&T::url)};
};
}  // namespace tavik::json

// Compiled once, in codex.cpp.
TAVIK_JSON_EXTERN(tavik::local_agent::codex::LoginCode);
