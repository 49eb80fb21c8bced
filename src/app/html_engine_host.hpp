#pragma once
// Starting the offscreen HTML engine with the application and plugging it
// into the modules that draw with it: the composition frame hooks, the
// title and caption renderers, the composition hosts' hooks, the render
// graph's host-frames painter and the graphic-edit "written" hook. With the
// engine off, none is installed and every feature behind them reports that
// the engine is not running.
//
//   html_engine_host::install(app);    // setup hook, main thread
//   html_engine_host::shutdown(app);   // exit handler

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::html_engine_host {

struct InstallPaths {
    std::filesystem::path browser;     // the Chromium program
    std::filesystem::path data_dir;    // <data>/html-engine
    std::filesystem::path launch_dir;  // <data_dir>/launch-{pid}
};

struct InstallOptions {
    std::filesystem::path browser = "/usr/bin/chromium-headless-shell";
    // The application's data folder; utils::data_dir() when unset.
    std::function<Result<std::filesystem::path>()> data_base;
    // The process id the launch folder is named by (this process when 0).
    std::uint32_t pid = 0;
    // The waits before each start of a browser that went away; a browser
    // that goes away again within a minute of its start waits for the next
    // one, and after the last the engine stays off.
    std::vector<std::chrono::milliseconds> restart_delays{
        std::chrono::milliseconds(250), std::chrono::seconds(1), std::chrono::seconds(4),
        std::chrono::seconds(15), std::chrono::seconds(60)};
};

// The paths of this launch, or the text of why there are none.
std::expected<InstallPaths, std::string> resolve_paths(const InstallOptions& options);

// Removes the folders directly inside `data_dir` left by launches whose
// process is gone; the folders of live launches (this one included) stay,
// so two running instances never remove each other's profile.
void remove_leftovers(const std::filesystem::path& data_dir);

// Starts the engine and installs the hooks; every failure is logged and
// leaves the engine off. When the browser goes away later, the hooks come
// off at once and the engine is started again after the restart delays;
// the page hears "html-engine:lost" ({"restarting": bool}, again with false
// when the last start failed) and "html-engine:restarted" ({"attempt": n}).
// Title pins measure with the title layout from here on.
void install(platform::AppHandle& app);
void install(platform::AppHandle& app, const InstallOptions& options);

// Removes every hook, stops the restarts and closes the engine; nothing
// when it is off.
void shutdown(platform::AppHandle& app);

}  // namespace tavik::html_engine_host
