#pragma once
// Telling the user that a generation has finished while they work in
// another application: a system notification, unless the window that asks
// is the one with the keyboard focus.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ipc/args.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::notify {

// What posting asks of the desktop. The platform layer registers one as
// managed state (the window system's focus and its notification service);
// until it does, the command answers kNotAvailable.
class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    // Whether the window has the keyboard focus, or the window system's text
    // of why it cannot tell.
    virtual std::expected<bool, std::string> window_focused(std::string_view label) = 0;
    // Shows one notification built from default settings; the notification
    // service's error text when it refuses.
    virtual std::expected<void, std::string> show(std::string_view title, std::string_view body) = 0;
};

inline constexpr std::string_view kNotAvailable = "system notifications are not available";

// Nothing is posted for the focused window. Failures are plain messages.
runtime::Task<std::expected<void, std::string>> notify_generation_complete(ipc::CallingWindow window,
                                                                           std::string title, std::string body);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::notify
