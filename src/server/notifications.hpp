#pragma once
// The signed-in user's notification inbox as the page reaches it. The back
// end keeps no notification state; records pass through unchanged (ids,
// times, kinds, payloads and cursors as the server wrote them).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::server {

struct NotificationItem {
    std::string id;
    std::string kind;
    nlohmann::json payload;  // null when absent
    std::string created_at;
    std::optional<std::string> read_at;
    friend bool operator==(const NotificationItem&, const NotificationItem&) = default;
};

struct NotificationInbox {
    std::vector<NotificationItem> items;
    std::int64_t unread_count = 0;
    std::optional<std::string> next_cursor;
    friend bool operator==(const NotificationInbox&, const NotificationInbox&) = default;
};

struct NotificationUnread {
    std::int64_t unread_count = 0;
    friend bool operator==(const NotificationUnread&, const NotificationUnread&) = default;
};

class TavikServerClient;

// One page of the inbox: GET /v0/notifications with "limit",
// "unread_only" and, when given, "cursor", inside the request frame; 404
// is the empty inbox.
runtime::Task<std::expected<NotificationInbox, ServerError>> list_notifications(const TavikServerClient& client,
                                                                                std::optional<std::string> cursor,
                                                                                std::uint32_t limit, bool unread_only);
// POST of `body` to `path` ("/v0/notifications/read" or ".../read-all"),
// inside the request frame; 404 is unread_count 0.
runtime::Task<std::expected<NotificationUnread, ServerError>> notification_post(const TavikServerClient& client,
                                                                               std::string path, nlohmann::json body);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::NotificationItem>
    : tavik::json::Record<tavik::server::NotificationItem, "NotificationItem"> {
    using N = tavik::server::NotificationItem;
    static constexpr auto fields = std::tuple{
        field<"id">(&N::id),
        field<"kind">(&N::kind),
        field<"payload">(&N::payload).with_default(),
        field<"created_at">(&N::created_at),
        field<"read_at">(&N::read_at),
    };
};

template <>
struct tavik::json::Codec<tavik::server::NotificationInbox>
    : tavik::json::Record<tavik::server::NotificationInbox, "NotificationInbox"> {
    using N = tavik::server::NotificationInbox;
    static constexpr auto fields = std::tuple{
        field<"items">(&N::items).with_default(),
        field<"unread_count">(&N::unread_count).with_default(),
        field<"next_cursor">(&N::next_cursor),
    };
};

template <>
struct tavik::json::Codec<tavik::server::NotificationUnread>
    : tavik::json::Record<tavik::server::NotificationUnread, "NotificationUnread"> {
    using N = tavik::server::NotificationUnread;
    static constexpr auto fields = std::tuple{field<"unread_count">(&N::unread_count).with_default()};
};

// Compiled once, in notifications.cpp.
TAVIK_JSON_EXTERN(tavik::server::NotificationItem);
TAVIK_JSON_EXTERN(tavik::server::NotificationInbox);
TAVIK_JSON_EXTERN(tavik::server::NotificationUnread);
