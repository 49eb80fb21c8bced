#include "project_windows/editor_windows.hpp"

#include <atomic>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/app_config.hpp"
#include "project_windows/launches.hpp"
#include "commands/home_parked_project.hpp"
#include "platform/shell.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::project_windows {

namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kProjectManager = "project-manager";
constexpr std::string_view kEditorPrefix = "editor-";

// NEXT_WINDOW: labels are never handed out twice in one process.
std::atomic<std::uint64_t> next_window{1};

struct HeldProject {
    bool open = false;
    std::optional<std::string> id;
    std::optional<std::string> path;
};

// Each value under its own read lock, one after the other.
runtime::Task<HeldProject> held_project(state::ProjectSession& session) {
    HeldProject held;
    {
        auto open = co_await session.state().project.project_open.read();
        held.open = *open;
    }
    {
        auto id = co_await session.state().project.project_id.read();
        if (id->has_value()) held.id = (*id)->to_string();
    }
    {
        auto project = co_await session.state().project.project.read();
        held.path = project->project_info.file_path;
    }
    co_return held;
}

// `wanted` is the window's path or one of its ancestors.
bool path_reaches(std::string_view wanted, std::string_view window_path) {
    std::string rest;
    return utils::strip_path_prefix(window_path, wanted, rest);
}

// The target's physical size for the logical size `size` / `scale` has.
platform::Extent same_logical_size(const platform::Shell& shell, std::string_view target, platform::Extent size,
                                   double scale) {
    const double target_scale = shell.scale_factor(target).value_or(scale);
    if (!(scale > 0) || !(target_scale > 0) || scale == target_scale) return size;
    const auto convert = [&](std::uint32_t value) {
        return static_cast<std::uint32_t>(std::llround(value / scale * target_scale));
    };
    return {convert(size.width), convert(size.height)};
}

}  // namespace

std::string next_window_label(const platform::Shell& shell) {
    for (;;) {
        const std::uint64_t n = next_window.fetch_add(1);
        std::string label = std::string(kEditorPrefix) + std::to_string(n);
        if (!shell.has_window(label)) return label;
    }
}

std::expected<void, std::string> build_editor_window(platform::Shell& shell, const std::string& label,
                                                     bool background) {
    const app_handlers::WindowConfig* main = nullptr;
    for (const app_handlers::WindowConfig& config : app_handlers::app_config().windows) {
        if (config.label == kMain) main = &config;
    }
    if (main == nullptr) return std::unexpected(std::string("main window config missing"));
    app_handlers::WindowConfig config = *main;
    config.label = label;
    config.visible = false;
    if (background) config.devtools = false;
    auto hook = [label](bool finished) { note_page_load(label, finished); };
    if (auto created = shell.create_window(config, label, hook); !created) {
        return std::unexpected("could not create a project window: " + created.error());
    }
    return {};
}

runtime::Task<std::optional<std::string>> window_holding(platform::Shell& shell,
                                                         std::optional<std::string> project_id,
                                                         std::optional<std::string> path) {
    if (!project_id && !path) co_return std::nullopt;
    const auto sessions = shell.managed().get<state::ProjectSessions>();
    if (!sessions) co_return std::nullopt;
    for (const auto& [label, session] : sessions->windows()) {
        if (!shell.has_window(label)) continue;
        const HeldProject held = co_await held_project(*session);
        if (!held.open) continue;
        if (project_id) {
            if (held.id == *project_id) co_return label;
        } else if (held.path && path_reaches(*path, *held.path)) {
            co_return label;
        }
    }
    co_return std::nullopt;
}

std::expected<void, std::string> bring_forward(platform::Shell& shell, std::string_view target,
                                               std::string_view from) {
    if (is_editor_window(from) && shell.has_window(from)) {
        // The arrangement is copied as far as the window system lets us;
        // a refusal here never stops the swap.
        const auto from_flags = shell.window_flags(from);
        if (from_flags && from_flags->fullscreen) {
            (void)shell.set_fullscreen(target, true);
        } else {
            if (auto target_flags = shell.window_flags(target); target_flags && target_flags->fullscreen) {
                (void)shell.set_fullscreen(target, false);
            }
            if (from_flags && from_flags->maximized) {
                (void)shell.set_maximized(target, true);
            } else {
                (void)shell.set_maximized(target, false);
                const auto position = shell.outer_position(from);
                const auto size = shell.inner_size(from);
                const auto scale = shell.scale_factor(from);
                if (size && scale) {
                    // Where positions cannot be read (Wayland) only the size
                    // follows; the compositor places the window.
                    if (position) (void)shell.set_outer_position(target, *position);
                    (void)shell.set_inner_size(target, same_logical_size(shell, target, *size, *scale));
                }
            }
        }
    }
    if (auto shown = shell.show_window(target); !shown) return shown;
    if (auto focused = shell.focus_window(target); !focused) return focused;
    set_foreground_editor(shell, target);
    if (from != target && shell.has_window(from)) (void)shell.hide_window(from);
    // The home window goes too (unless it was the one just hidden).
    if (target != kProjectManager && from != kProjectManager && shell.has_window(kProjectManager)) {
        (void)shell.hide_window(kProjectManager);
    }
    return {};
}

void set_foreground_editor(platform::Shell& shell, std::string_view label) {
    if (!is_editor_window(label) || !shell.has_window(label)) return;
    const auto sessions = shell.managed().get<state::ProjectSessions>();
    if (!sessions || !sessions->set_foreground(std::string(label))) return;
    if (auto preview = shell.managed().get<preview::MetalPreviewState>()) {
        shell.run_on_main([&shell, preview, label = std::string(label)] { preview->move_panel_monitors_to(shell, label); });
    }
    shell.emit_all(FOREGROUND_EDITOR_CHANGED, nlohmann::json{{"label", std::string(label)}});
}

runtime::Task<std::expected<bool, std::string>> focus_project_window(
    platform::Shell& shell, std::string caller, std::optional<std::string> project_id,
    std::optional<std::string> path, std::optional<std::string> chat_session_id,
    std::optional<bool> chat_expanded, std::optional<nlohmann::json> hub_destination) {
    const std::optional<std::string> holder = co_await window_holding(shell, project_id, path);
    if (!holder || *holder == caller) co_return false;
    if (!shell.has_window(*holder)) co_return std::unexpected(*holder + " window not found");
    if (*holder == kMain) home_parked_project::end_park(shell);
    if (auto forward = bring_forward(shell, *holder, caller); !forward) {
        co_return std::unexpected(forward.error());
    }
    if (chat_session_id || chat_expanded.value_or(false) || hub_destination) {
        nlohmann::json payload = nlohmann::json::object();
        payload["chatExpanded"] = chat_expanded.value_or(false);
        payload["chatSessionId"] = chat_session_id ? nlohmann::json(*chat_session_id) : nlohmann::json(nullptr);
        payload["hubDestination"] = hub_destination ? *hub_destination : nlohmann::json(nullptr);
        payload["projectId"] = project_id ? nlohmann::json(*project_id) : nlohmann::json(nullptr);
        (void)shell.emit_to(*holder, OPEN_PROJECT_CHAT, payload);
    }
    co_return true;
}

std::expected<void, std::string> close_project_window(platform::Shell& shell, std::string_view caller) {
    if (caller.size() > kEditorPrefix.size() - 1 && caller.starts_with(kEditorPrefix)) {
        discard_project_window(shell, caller);
        return {};
    }
    return std::unexpected(std::string(kOnlyProjectWindowCloses));
}

}  // namespace tavik::commands::project_windows
