#pragma once
// The loopback JSON-RPC endpoint of the command-line client: a random port
// of 127.0.0.1, published with a fresh bearer token in
// "control-endpoint.json" while it runs. Only the signed-in user's own
// programs get past the door: the connecting socket must belong to this
// user, then carry no browser Origin, name the loopback host with our port
// and present the token. Every request has a thread of its own, so a slow
// method (a session start waiting for a window) never holds up "status".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik-control/control_error.hpp"
#include "tavik-control/wire.hpp"

namespace tavik::platform {
class Shell;
}

namespace tavik::control {

// What the methods do. The application fills it from its registry and
// windows (`methods_of`); tests give their own. Each body may block its
// request thread for as long as it needs.
struct ControlMethods {
    std::function<std::vector<SessionInfo>()> sessions;
    std::function<std::expected<std::vector<ProjectEntry>, ControlError>()> projects;
    std::function<std::expected<SessionStarted, ControlError>(SessionStart)> session_start;
    std::function<std::expected<void, ControlError>(CardAnswer)> card_answer;
    // The registry's error text becomes -32004.
    std::function<std::expected<void, std::string>(SessionEnd)> session_end;
    // After every request answered with HTTP 200 (the idle exit's arm).
    std::function<void()> answered;
    // Called by the server's stop before it waits for the request threads:
    // every method still waiting answers at once, and one called later must
    // not begin a wait.
    std::function<void()> stop;
};

// What every request thread holds a copy of.
struct ControlContext {
    std::shared_ptr<const ControlMethods> methods;
    std::string token;
    std::string version;
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
};

// The JSON-RPC frame of one admitted request body (already UTF-8): the
// answer object, ready to be sent with HTTP 200.
nlohmann::json answer_request(const ControlContext& context, std::string_view body);

// Compact text, object keys in ascending byte order, no final newline.
std::string compact_answer(const nlohmann::json& value);

class ControlServer {
public:
    ControlServer();
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens and writes the endpoint file in `data_dir`; a running server
    // keeps running unchanged. Errors: "control bind: …", "control thread:
    // …", "control endpoint file: …".
    std::expected<void, std::string> start(ControlMethods methods, const std::filesystem::path& data_dir,
                                           std::string version);
    // The application's: its data folder, its version, its methods.
    std::expected<void, std::string> start(platform::Shell& shell);
    // Removes the endpoint file, closes the listener, wakes the requests
    // waiting in a method (they answer an error) and waits for every request
    // thread to end: nothing of the server runs after it returns.
    void stop();

    bool running() const;
    // The port of the running server.
    std::optional<std::uint16_t> port() const;

    struct Running;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<Running> running_;  // guarded by mutex_
};

// The application's methods: the session registry, project listing,
// session start, card answers, and the idle exit's arm.
ControlMethods methods_of(platform::Shell& shell);

}  // namespace tavik::control
