#pragma once
// Switching command-line control on and off from the page: the command
// link, the saved preference and the control server, in that order on and
// the reverse off.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::control {

namespace preference {
// The saved choice in the application's data folder; false without one.
bool enabled();
}  // namespace preference

struct ControlSwitch {
    std::function<std::expected<void, std::string>()> link;    // blocking
    std::function<std::expected<void, std::string>()> unlink;  // blocking
    std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
    std::function<std::expected<void, std::string>()> start_server;
    std::function<void()> stop_server;

    // The real link places, data folder and the application's server.
    static ControlSwitch for_app(platform::AppHandle& app);
};

// The new setting, or why it was not changed.
runtime::Task<std::expected<bool, std::string>> set_cli_control_enabled(ControlSwitch control, bool enabled);

}  // namespace tavik::control
