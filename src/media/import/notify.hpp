#pragma once
// Telling the page about imported media: only the windows of the project
// that imported them, since every project has its own editor window and an
// import into one must not show up in another.

#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/media.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSessions;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import {

inline constexpr std::string_view MEDIA_IMPORTED_EVENT = "media-imported";
inline constexpr std::string_view MEDIA_FOLDERS_CHANGED_EVENT = "media-folders-changed";

// Where a shell event may be addressed.
struct EventTarget {
    struct Any {};                // every listener
    struct App {};                // the application itself
    struct Labeled {              // any listener with this label
        std::string label;
    };
    struct Window {
        std::string label;
    };
    struct Webview {
        std::string label;
    };
    struct WebviewWindow {
        std::string label;
    };
    std::variant<Any, App, Labeled, Window, Webview, WebviewWindow> value;
};

// The labels among `window_labels` whose project session is exactly
// `state`'s (compared by identity); empty when `state` has no session.
std::set<std::string> destination_labels(const state::ProjectSessions& sessions, const state::app::AppState& state,
                                         const std::vector<std::string>& window_labels);

// Only a labelled target whose label is in `labels`; never the catch-all or
// the application target, nothing for an empty set.
bool matches_destination(const std::set<std::string>& labels, const EventTarget& target);

// `payload` as `event` to the windows of the project open in `state`.
// Nothing without a session registry, a session or a matching window; a
// failed emission is dropped.
void emit_to_project_windows(platform::AppHandle& app, const state::app::AppState& state, std::string_view event,
                             const nlohmann::json& payload);

// "media-imported" with the items, to the importing project's windows.
void emit_imported(const state::app::AppState& state, platform::AppHandle& app,
                   const std::vector<types::MediaItem>& items);

// The same scoping for a bin list (folder imports send
// "media-folders-changed" this way).
void emit_import_notification(const state::app::AppState& state, platform::AppHandle& app, std::string_view event,
                              const std::vector<types::MediaFolder>& payload);

}  // namespace tavik::commands::media::import
