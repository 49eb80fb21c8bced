#pragma once
// What the application's own window, quit and launch logic asks of the
// desktop shell, beyond what every command may use (AppHandle). The GTK
// shell implements it; tests use a fake.
//
// Window operations belong to the main thread. The GTK shell runs a call
// made on another thread there and waits until it has been delivered, so
// asynchronous commands may call these directly.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.hpp"

namespace tavik::platform {

// Nothing, or the window system's display text of why it refused.
using WindowResult = std::expected<void, std::string>;

class Shell : public AppHandle {
public:
    // Labels of the windows that exist now, in creation order.
    virtual std::vector<std::string> window_labels() const = 0;
    virtual bool has_window(std::string_view label) const = 0;
    // Whether the window is shown; nothing when there is no such window.
    virtual std::optional<bool> is_window_visible(std::string_view label) const = 0;

    // A missing window fails with the label followed by " window not found".
    virtual WindowResult show_window(std::string_view label) = 0;
    virtual WindowResult hide_window(std::string_view label) = 0;
    virtual WindowResult focus_window(std::string_view label) = 0;
    virtual WindowResult set_window_title(std::string_view label, std::string_view title) = 0;
    virtual WindowResult reload_window(std::string_view label) = 0;
    // The menu bar learns whether a project is open, for the items that
    // follow it; the display text of a refusal. Without a menu bar there is
    // nothing to update.
    virtual WindowResult update_menu_project_state(bool /*has_project*/) { return {}; }

    // Asks the event loop to exit. The request passes the run-event handler,
    // which may prevent it; from any thread, handled on the main thread.
    virtual void request_exit(std::optional<std::int32_t> code) = 0;

    // The shell's own exit cleanup (its single-instance endpoint and the
    // like); safe to call more than once and from any thread.
    virtual void cleanup_before_exit() = 0;
    // Ends the process with `status` now. Does not return in the real shell.
    virtual void end_process(int status) = 0;
    // Starts this program again with the arguments and environment of this
    // launch, then ends this process. Does not return in the real shell.
    virtual void relaunch() = 0;

    // The arguments this process was started with, the program path first.
    virtual std::span<const std::string> launch_args() const = 0;
};

}  // namespace tavik::platform
