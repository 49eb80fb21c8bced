#pragma once
// The user opening the application, by launching it again or reopening it.
// Lives above the launch mode flag (platform/launch_mode.hpp) because
// showing the primary window or relaunching is the exit deadline's business.

#include <filesystem>
#include <span>
#include <string>

namespace tavik::platform {
class Shell;
}

namespace tavik::launch_mode {

// The user opened the application: leaves background mode if it was on,
// then shows the primary window or relaunches.
void on_user_open(platform::Shell& shell);

// The application was launched again; the second process handed over its
// arguments and ends. A second launch with "--background" changes nothing.
void on_second_launch(platform::Shell& shell, std::span<const std::string> args,
                      const std::filesystem::path& working_dir);

}  // namespace tavik::launch_mode
