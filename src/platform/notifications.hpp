#pragma once
// System notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus, by libnotify).
//
// Servers that read markup in bodies would take "<b>" or "&" in a title of
// the user's as markup, so the body is always sent escaped: it shows exactly
// the text given. The summary line is never read as markup.

#include <expected>
#include <string>
#include <string_view>

namespace tavik::platform::notifications {

struct Notification {
    std::string title;
    std::string body;
};

// `body` with the markup characters (& < > ' ") written as entities.
std::string escape_body(std::string_view body);

// Shows the notification and returns once the server has taken it (one bus
// round trip), from any thread. Fails with the bus's or the server's error
// text. Text that is not UTF-8 is sent with its bad bytes replaced.
std::expected<void, std::string> show(const Notification& notification);

}  // namespace tavik::platform::notifications
