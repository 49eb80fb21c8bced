#include "server/notifications.hpp"
#include "utils/json/value.hpp"

#include "server/oauth_listener.hpp"
#include "server/service_answer.hpp"

namespace tavik::server {

runtime::Task<std::expected<NotificationInbox, ServerError>> list_notifications(const TavikServerClient& client,
                                                                                std::optional<std::string> cursor,
                                                                                std::uint32_t limit, bool unread_only) {
    std::string path = "/v0/notifications?limit=" + std::to_string(limit) +
                       "&unread_only=" + (unread_only ? "true" : "false");
    // The cursor is opaque: encoded so that the server reads it back as given.
    if (cursor) path += "&cursor=" + oauth::urlencode(*cursor);
    std::string method = "GET";
    std::optional<NotificationInbox> empty = NotificationInbox{};
    co_return co_await service_exchange<NotificationInbox>(client, std::move(method), std::move(path), std::nullopt, {},
                                                           std::move(empty));
}

runtime::Task<std::expected<NotificationUnread, ServerError>> notification_post(const TavikServerClient& client,
                                                                               std::string path, nlohmann::json body) {
    auto text = json::to_text(body);
    if (!text) co_return std::unexpected(ServerError::serialization(text.error().to_string()));
    std::string method = "POST";
    std::optional<std::string> sent = std::move(*text);
    std::optional<NotificationUnread> none = NotificationUnread{};
    co_return co_await service_exchange<NotificationUnread>(client, std::move(method), std::move(path), std::move(sent),
                                                            {}, std::move(none));
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::NotificationItem);
TAVIK_JSON_INSTANTIATE(tavik::server::NotificationInbox);
TAVIK_JSON_INSTANTIATE(tavik::server::NotificationUnread);
