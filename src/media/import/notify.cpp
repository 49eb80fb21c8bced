#include "media/import/notify.hpp"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::media::import {

std::set<std::string> destination_labels(const state::ProjectSessions& sessions, const state::app::AppState& state,
                                         const std::vector<std::string>& window_labels) {
    std::set<std::string> labels;
    const auto own = sessions.session_of(state);
    if (!own) return labels;
    for (const std::string& label : window_labels) {
        const auto session = sessions.for_window(label);
        if (session && session->same_as(*own)) labels.insert(label);
    }
    return labels;
}

bool matches_destination(const std::set<std::string>& labels, const EventTarget& target) {
    if (labels.empty()) return false;
    return std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, EventTarget::Any> || std::is_same_v<T, EventTarget::App>) {
                return false;
            } else {
                return labels.contains(t.label);
            }
        },
        target.value);
}

void emit_to_project_windows(platform::AppHandle& app, const state::app::AppState& state, std::string_view event,
                             const nlohmann::json& payload) {
    const auto sessions = app.managed().get<state::ProjectSessions>();
    if (!sessions) return;
    std::vector<std::string> window_labels;
    for (const auto& [label, session] : sessions->windows()) window_labels.push_back(label);
    const std::set<std::string> labels = destination_labels(*sessions, state, window_labels);
    for (const std::string& label : labels) {
        // The shell addresses webview windows by label; a window that is gone
        // meanwhile simply does not receive it.
        if (matches_destination(labels, EventTarget{EventTarget::WebviewWindow{label}})) {
            (void)app.emit_to(label, event, payload);
        }
    }
}

void emit_imported(const state::app::AppState& state, platform::AppHandle& app,
                   const std::vector<types::MediaItem>& items) {
    auto payload = json::to_value(items);
    if (!payload) return;
    emit_to_project_windows(app, state, MEDIA_IMPORTED_EVENT, *payload);
}

void emit_import_notification(const state::app::AppState& state, platform::AppHandle& app, std::string_view event,
                              const std::vector<types::MediaFolder>& payload) {
    auto value = json::to_value(payload);
    if (!value) return;
    emit_to_project_windows(app, state, event, *value);
}

}  // namespace tavik::commands::media::import
