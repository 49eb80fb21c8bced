#include "commands/server/account_service_commands.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/server/client_support.hpp"
#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/consents.hpp"
#include "server/node_names.hpp"
#include "server/notices.hpp"
#include "server/notifications.hpp"
#include "server/overlay_split.hpp"
#include "server/preferences.hpp"

namespace tavik::commands::server {

Answered<tavik::server::AccountPreferences> preferences_get(ClientRef client);
Answered<tavik::server::AccountPreferences> preferences_merge(std::map<std::string, nlohmann::json> preferences,
                                                              ClientRef client);
Answered<tavik::server::OnboardingProgress> onboarding_progress(ClientRef client);
Answered<tavik::server::ConsentTypes> consent_get_types(ClientRef client);
Answered<tavik::server::ConsentTypes> consent_record(tavik::server::ConsentRecord consent, ClientRef client);
Answered<std::string> server_suggest_node_name(std::string prompt, std::string lang, ClientRef client);
Answered<tavik::server::SystemNoticesResponse> server_list_system_notices(std::string locale, ClientRef client);
Answered<std::optional<tavik::server::DesktopReleaseNotes>> server_current_release_notes(ClientRef client);
Answered<tavik::server::NotificationInbox> server_list_notifications(std::optional<std::string> cursor,
                                                                     std::uint32_t limit, bool unread_only,
                                                                     ClientRef client);
Answered<tavik::server::NotificationUnread> server_mark_notifications_read(std::vector<std::string> ids,
                                                                           ClientRef client);
Answered<tavik::server::NotificationUnread> server_mark_all_notifications_read(std::optional<std::string> before,
                                                                               ClientRef client);
Answered<tavik::server::OverlaySplitResult> server_overlay_split(tavik::server::OverlaySplitRequest request,
                                                                 ClientRef client);


namespace {

namespace srv = tavik::server;

}  // namespace

Answered<srv::AccountPreferences> preferences_get(ClientRef client) {
    co_return shown(co_await srv::get_preferences(*client));
}

Answered<srv::AccountPreferences> preferences_merge(std::map<std::string, nlohmann::json> preferences, ClientRef client) {
    co_return shown(co_await srv::merge_preferences(*client, std::move(preferences)));
}

Answered<srv::OnboardingProgress> onboarding_progress(ClientRef client) {
    co_return shown(co_await srv::onboarding_progress(*client));
}

Answered<srv::ConsentTypes> consent_get_types(ClientRef client) { co_return shown(co_await srv::get_consents(*client)); }

Answered<srv::ConsentTypes> consent_record(srv::ConsentRecord consent, ClientRef client) {
    co_return shown(co_await srv::record_consent(*client, std::move(consent)));
}

Answered<std::string> server_suggest_node_name(std::string prompt, std::string lang, ClientRef client) {
    co_return shown(co_await srv::suggest_node_name(*client, std::move(prompt), std::move(lang)));
}

Answered<srv::SystemNoticesResponse> server_list_system_notices(std::string locale, ClientRef client) {
    co_return shown(co_await srv::list_system_notices(*client, std::move(locale)));
}

Answered<std::optional<srv::DesktopReleaseNotes>> server_current_release_notes(ClientRef client) {
    co_return shown(co_await srv::current_release_notes(*client));
}

Answered<srv::NotificationInbox> server_list_notifications(std::optional<std::string> cursor, std::uint32_t limit,
                                                           bool unread_only, ClientRef client) {
    co_return shown(co_await srv::list_notifications(*client, std::move(cursor), limit, unread_only));
}

Answered<srv::NotificationUnread> server_mark_notifications_read(std::vector<std::string> ids, ClientRef client) {
    nlohmann::json body{{"ids", std::move(ids)}};
    std::string path = "/v0/notifications/read";
    co_return shown(co_await srv::notification_post(*client, std::move(path), std::move(body)));
}

Answered<srv::NotificationUnread> server_mark_all_notifications_read(std::optional<std::string> before,
                                                                     ClientRef client) {
    nlohmann::json body{{"before", before ? nlohmann::json(*before) : nlohmann::json(nullptr)}};
    std::string path = "/v0/notifications/read-all";
    co_return shown(co_await srv::notification_post(*client, std::move(path), std::move(body)));
}

Answered<srv::OverlaySplitResult> server_overlay_split(srv::OverlaySplitRequest request, ClientRef client) {
    co_return shown(co_await srv::overlay_split(*client, std::move(request)));
}

}  // namespace tavik::commands::server

namespace tavik::commands {

Result<void> register_account_service_commands(ipc::CommandDispatcher& dispatcher) {
    using namespace tavik::commands::server;
    using ipc::arg::json;
    using ipc::arg::optional;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "preferences_get", &preferences_get, client_arg()));
    each(ipc::bind_command(dispatcher, "preferences_merge", &preferences_merge,
                           json<std::map<std::string, nlohmann::json>>("preferences"), client_arg()));
    each(ipc::bind_command(dispatcher, "onboarding_progress", &onboarding_progress, client_arg()));
    each(ipc::bind_command(dispatcher, "consent_get_types", &consent_get_types, client_arg()));
    each(ipc::bind_command(dispatcher, "consent_record", &consent_record, json<srv::ConsentRecord>("consent"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "server_suggest_node_name", &server_suggest_node_name, json<std::string>("prompt"),
                           json<std::string>("lang"), client_arg()));
    each(ipc::bind_command(dispatcher, "server_list_system_notices", &server_list_system_notices,
                           json<std::string>("locale"), client_arg()));
    each(ipc::bind_command(dispatcher, "server_current_release_notes", &server_current_release_notes, client_arg()));
    each(ipc::bind_command(dispatcher, "server_list_notifications", &server_list_notifications,
                           optional<std::string>("cursor"), json<std::uint32_t>("limit"), json<bool>("unreadOnly"),
                           client_arg()));
    each(ipc::bind_command(dispatcher, "server_mark_notifications_read", &server_mark_notifications_read,
                           json<std::vector<std::string>>("ids"), client_arg()));
    each(ipc::bind_command(dispatcher, "server_mark_all_notifications_read", &server_mark_all_notifications_read,
                           optional<std::string>("before"), client_arg()));
    each(ipc::bind_command(dispatcher, "server_overlay_split", &server_overlay_split,
                           json<srv::OverlaySplitRequest>("request"), client_arg()));
    return each.result();
}

}  // namespace tavik::commands
