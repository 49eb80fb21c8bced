#include "app.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "http.hpp"
#include "tavik-control/endpoint_file.hpp"

extern char** environ;

namespace tavik::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWaitHint =
    "open Tavik → Preferences → Advanced and turn on \"Allow command-line control\"";

// The endpoint file carries the bearer token of the running application and
// names the port the client sends it to: it is trusted only when neither it
// nor its folder can have been written or swapped by another account.
std::optional<std::string> untrusted_reason(const fs::path& path, bool folder) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return path.string() + ": " + std::strerror(errno);
    }
    if (S_ISLNK(info.st_mode)) return path.string() + " is a symbolic link";
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        return path.string() + (folder ? " is not a folder" : " is not a regular file");
    }
    if (info.st_uid != ::geteuid()) return path.string() + " belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path.string() + " is writable by other users";
    return std::nullopt;
}

}  // namespace

WaitClock WaitClock::real() {
    return WaitClock{[] { return std::chrono::steady_clock::now(); },
                     [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

std::optional<fs::path> install_dir() {
    std::error_code error;
    const fs::path exe = fs::canonical("/proc/self/exe", error);
    if (error || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

Outcome<App> App::from_env() {
    auto dir = control::app_data_dir();
    if (!dir) return std::unexpected(Failure::unreachable("cannot find the app data directory",
                                                          "set HOME (or APPDATA on Windows)"));
    return App{std::move(*dir)};
}

Outcome<std::optional<control::Endpoint>> App::live_endpoint() const {
    std::optional<std::string> refused = untrusted_reason(data_dir, true);
    if (!refused) refused = untrusted_reason(data_dir / std::string(control::kEndpointFileName), false);
    if (refused) {
        return std::unexpected(Failure::unreachable("cannot read the control endpoint: " + *refused, "restart Tavik"));
    }
    auto read = control::Endpoint::read(data_dir);
    if (!read) {
        return std::unexpected(Failure::unreachable("cannot read the control endpoint: " + read.error(), "restart Tavik"));
    }
    if (!*read) return std::optional<control::Endpoint>{};
    auto status = app::call(**read, "status", nlohmann::json::object());
    if (!status) return std::optional<control::Endpoint>{};
    return std::move(*read);
}

Outcome<control::Endpoint> App::endpoint() const { return endpoint(WaitClock::real()); }

Outcome<control::Endpoint> App::endpoint(const WaitClock& clock) const {
    auto live = live_endpoint();
    if (!live) return std::unexpected(std::move(live).error());
    if (*live) return std::move(**live);

    fs::path executable;
    if (const char* named = std::getenv("TAVIK_APP_BIN"); named != nullptr) {
        executable = named;
    } else if (auto dir = install_dir(); dir && fs::is_regular_file(*dir / "tavik-app")) {
        executable = *dir / "tavik-app";
    } else {
        return std::unexpected(
            Failure::unreachable("Tavik is not running and this tavik is not inside a Tavik install",
                                 "start Tavik, or set TAVIK_APP_BIN to the Tavik executable"));
    }

    // A session of its own and the null device on every standard stream: the
    // application outlives this run and must not hold the caller's terminal
    // or pipes open.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    const std::string path_text = executable.string();
    std::string background = "--background";
    char* argv[] = {const_cast<char*>(path_text.c_str()), background.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, path_text.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return std::unexpected(Failure::unreachable("cannot start " + path_text + ": " + std::strerror(spawned),
                                                    "set TAVIK_APP_BIN"));
    }

    const auto deadline = clock.now() + kStartDeadline;
    bool child_gone = false;
    for (bool first = true;; first = false) {
        if (!first) clock.sleep(kPollInterval);
        if (clock.now() >= deadline) {
            return std::unexpected(
                Failure::unreachable("Tavik started but its control endpoint never appeared", std::string(kWaitHint)));
        }
        auto found = live_endpoint();
        if (!found) return std::unexpected(std::move(found).error());
        if (*found) return std::move(**found);
        if (!child_gone) {
            int status = 0;
            // Never a blocking wait: the application goes on after this run.
            if (::waitpid(child, &status, WNOHANG) == child) child_gone = true;
        }
        if (child_gone && !control::control_enabled(data_dir)) {
            return std::unexpected(
                Failure::unreachable("Tavik is not accepting command-line control", std::string(kWaitHint)));
        }
    }
}

namespace app {

Outcome<nlohmann::json> call(const control::Endpoint& endpoint, std::string_view method, const nlohmann::json& params) {
    nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    auto answer = post_json(endpoint.port, "/control", std::string_view(endpoint.token), request);
    if (!answer) return std::unexpected(Failure::unreachable("Tavik did not answer: " + answer.error(), "restart Tavik"));
    if (answer->body.is_object()) {
        if (auto error = answer->body.find("error"); error != answer->body.end()) {
            return std::unexpected(Failure::from_wire(*error));
        }
    }
    if (answer->status == 200) {
        if (answer->body.is_object()) {
            if (auto result = answer->body.find("result"); result != answer->body.end()) return *result;
        }
        return nlohmann::json(nullptr);
    }
    return std::unexpected(
        Failure::unreachable("control endpoint answered " + std::to_string(answer->status), "restart Tavik"));
}

}  // namespace app

}  // namespace tavik::cli
