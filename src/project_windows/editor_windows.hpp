#pragma once
// Editor windows and the editor window in front. "main" exists from
// start-up; further editor windows are "editor-<n>", n counting up from 1
// for the life of the process; "project-manager" (the home window) is not
// an editor window. Bringing an editor window forward gives it the place,
// size, maximised or full-screen state of the window it comes from and
// hides that one; hidden windows keep their projects.
//
// Public interface:
//   is_editor_window(label)      "main", or "editor-…" (platform/editor_window_label.hpp)
//   next_window_label(shell)     an "editor-<n>" no window uses
//   build_editor_window(shell, label, background)   hidden, from the "main" window's config
//   window_holding(shell, project_id, path)   the window whose open project it is
//   bring_forward(shell, target, from)
//   set_foreground_editor(shell, label)
//   focus_project_window(...), close_project_window(...)   the commands' bodies

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/editor_window_label.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class Shell;
}

namespace tavik::commands::project_windows {

inline constexpr std::string_view FOREGROUND_EDITOR_CHANGED = "tavik://foreground-editor-changed";
inline constexpr std::string_view OPEN_PROJECT_CHAT = "tavik://open-project-chat";
inline constexpr std::string_view kOnlyProjectWindowCloses = "only a project window closes itself";

std::string next_window_label(const platform::Shell& shell);

std::expected<void, std::string> build_editor_window(platform::Shell& shell, const std::string& label,
                                                     bool background);

runtime::Task<std::optional<std::string>> window_holding(platform::Shell& shell,
                                                         std::optional<std::string> project_id,
                                                         std::optional<std::string> path);

std::expected<void, std::string> bring_forward(platform::Shell& shell, std::string_view target,
                                               std::string_view from);

void set_foreground_editor(platform::Shell& shell, std::string_view label);

// True when another window held the project and was brought forward in the
// caller's place.
runtime::Task<std::expected<bool, std::string>> focus_project_window(
    platform::Shell& shell, std::string caller, std::optional<std::string> project_id,
    std::optional<std::string> path, std::optional<std::string> chat_session_id,
    std::optional<bool> chat_expanded, std::optional<nlohmann::json> hub_destination);

std::expected<void, std::string> close_project_window(platform::Shell& shell, std::string_view caller);

}  // namespace tavik::commands::project_windows
