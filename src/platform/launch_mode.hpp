#pragma once
// Launch mode: a normal launch shows its windows; a launch with
// "--background" (the command-line client starting an application to talk
// to) shows none until the user opens the application, by launching it again
// or reopening it. The flag only ever goes from background to foreground.

#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
class Shell;
}  // namespace tavik::platform

namespace tavik::launch_mode {

inline constexpr std::string_view BACKGROUND_ARG = "--background";

// Whether "--background" is among the arguments (whole, byte for byte, the
// program path included).
bool has_background_arg(std::span<const std::string> args);

// The managed background flag. Readers that find no LaunchMode registered
// treat the application as a foreground one.
class LaunchMode {
public:
    explicit LaunchMode(bool background) : background_(background) {}
    LaunchMode(const LaunchMode&) = delete;
    LaunchMode& operator=(const LaunchMode&) = delete;

    bool is_background() const;
    // Clears the flag; answers whether it was set, so that only one of two
    // racing openers sees the change.
    bool end_background();
    // Completes once the flag is clear (at once when it already is).
    runtime::Task<void> until_foreground();

private:
    mutable std::mutex mutex_;
    bool background_;                             // guarded by mutex_
    std::deque<std::function<void()>> waiters_;   // guarded by mutex_
};

// Before any window exists. Linux keeps no window-restoring user default, so
// there is nothing to register for a background launch.
void prepare_process(std::span<const std::string> args);

// Registers LaunchMode on the application (from the setup hook).
void install(platform::Shell& shell);

// Whether the application runs in the background: false without LaunchMode.
bool is_background(const platform::AppHandle& app);

}  // namespace tavik::launch_mode
