#include "platform/notifications.hpp"

#include <libnotify/notify.h>

#include <mutex>

#include "utils/utf8.hpp"

namespace tavik::platform::notifications {

namespace {

// libnotify's own state is process-wide; it is set up once, on first use.
bool initialised() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = notify_init("Tavik") != FALSE; });
    return ready;
}

}  // namespace

std::string escape_body(std::string_view body) {
    gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    std::string text(escaped);
    g_free(escaped);
    return text;
}

std::expected<void, std::string> show(const Notification& notification) {
    if (!initialised()) return std::unexpected("the notification service could not start");
    const std::string title = utils::lossy_utf8(notification.title);
    const std::string body = escape_body(utils::lossy_utf8(notification.body));
    NotifyNotification* shown = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    const bool ok = notify_notification_show(shown, &error) != FALSE;
    g_object_unref(shown);
    if (!ok) {
        std::string text = error != nullptr ? error->message : "the notification was not shown";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
}

}  // namespace tavik::platform::notifications
