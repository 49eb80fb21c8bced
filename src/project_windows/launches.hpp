#pragma once
// Project window launches: a project is opened or created in a new, hidden
// editor window whose page claims the launch, does the opening itself
// through the ordinary project commands, and settles it. Only then is the
// window shown and the launching command answered. A launch not claimed
// within 30 seconds, or whose window goes away, fails and leaves no window,
// session or registry entry behind.
//
// Public interface:
//   launch_project_window(shell, launch, opener, background)  the new label, or why not
//   take_project_window_launch(label)     the payload for the new page, once
//   settle_project_window_launch(shell, label, error)
//   discard_project_window(shell, label)  tears down an editor window; never fails
//   has_unclaimed_launches()              a launch still waits for its page
//   note_page_load(label, finished)       page-load timing for the progress text
//   launch_progress(label)                "after=…ms page_started=… page_finished=…"
//   set_launch_clock(clock)               tests drive the claim timeout

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "project_windows/project_window_launch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class Shell;
}

namespace tavik::commands::project_windows {

inline constexpr std::chrono::seconds CLAIM_TIMEOUT{30};

inline constexpr std::string_view kDidNotRespond = "the new project window did not respond";
inline constexpr std::string_view kClosedBeforeOpened = "the new project window closed before it opened";
inline constexpr std::string_view kWindowClosed = "the project window closed";
inline constexpr std::string_view kNoLaunchWaiting = "no project window launch is waiting";

// The time source of the launch registry; the real one unless a test sets
// its own.
class LaunchClock {
public:
    virtual ~LaunchClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual runtime::Task<void> sleep_for(std::chrono::steady_clock::duration duration) = 0;
};
// Null restores the real clock.
void set_launch_clock(std::shared_ptr<LaunchClock> clock);

runtime::Task<std::expected<std::string, std::string>> launch_project_window(
    platform::Shell& shell, ProjectWindowLaunch launch, std::string opener, bool background);

std::optional<ProjectWindowLaunch> take_project_window_launch(std::string_view label);
std::expected<void, std::string> settle_project_window_launch(platform::Shell& shell,
                                                              std::string_view label,
                                                              std::optional<std::string> error);

void discard_project_window(platform::Shell& shell, std::string_view label);

bool has_unclaimed_launches();
void note_page_load(std::string_view label, bool finished);
std::optional<std::string> launch_progress(std::string_view label);

}  // namespace tavik::commands::project_windows
