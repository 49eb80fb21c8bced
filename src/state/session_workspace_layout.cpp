#include "state/session_workspace_layout.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/shell.hpp"
#include "state/session_snapshot.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/window_clamp.hpp"

namespace tavik::state::session_workspace {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::state::session_workspace::window_layout";
constexpr std::string_view kHomeWindow = "project-manager";

namespace fs = std::filesystem;
namespace wc = window_clamp;

bool finite_or_absent(const std::optional<double>& value) { return !value || std::isfinite(*value); }

// Rounded to the nearest integer, halves away from zero, saturating.
std::int32_t round_i32(double value) {
    const double rounded = std::round(value);
    if (!(rounded >= std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

std::uint32_t round_u32(double value) {
    const double rounded = std::round(value);
    if (!(rounded > 0)) return 0;
    if (rounded >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(sum);
}

// The window-state file's entry for `label`, written out first so it holds
// the window's normal frame as of now.
std::expected<nlohmann::json, std::string> window_state_entry(platform::Shell& shell, std::string_view label) {
    if (auto saved = shell.save_window_states(); !saved) return std::unexpected(saved.error());
    auto dir = utils::config_dir();
    if (!dir) return std::unexpected(dir.error().to_string());
    const fs::path file = *dir / wc::WINDOW_STATE_FILE_NAME;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::unexpected(std::error_code(errno ? errno : ENOENT, std::generic_category()).message());
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = json::parse_value(text);
    if (!parsed) return std::unexpected(parsed.error().to_string());
    if (parsed->is_object()) {
        if (const auto it = parsed->find(std::string(label)); it != parsed->end()) return *it;
    }
    return nlohmann::json::object();
}

// One open window as the frame fit reads it.
class ShellWindowModel final : public wc::WindowModel {
public:
    ShellWindowModel(platform::Shell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

    std::string label() const override { return label_; }
    wc::Query<double> scale_factor() const override { return shell_.scale_factor(label_); }
    wc::Query<bool> is_fullscreen() const override {
        auto flags = shell_.window_flags(label_);
        if (!flags) return std::unexpected(flags.error());
        return flags->fullscreen;
    }
    wc::Query<wc::Size> inner_size() const override { return size(shell_.inner_size(label_)); }
    wc::Query<wc::Size> outer_size() const override { return size(shell_.outer_size(label_)); }
    wc::Query<std::optional<wc::Position>> outer_position() const override {
        auto position = shell_.outer_position(label_);
        if (!position) return std::unexpected(position.error());
        return std::optional<wc::Position>(wc::Position{position->x, position->y});
    }
    wc::Query<std::optional<wc::Monitor>> current_monitor() const override {
        return monitor(shell_.current_display(label_));
    }
    wc::Query<std::optional<wc::Monitor>> primary_monitor() const override {
        return monitor(shell_.primary_display());
    }
    wc::Query<void> set_inner_size(wc::Size size) override {
        return shell_.set_inner_size(label_, {size.width, size.height});
    }
    wc::Query<void> set_outer_position(wc::Position position) override {
        return shell_.set_outer_position(label_, {position.x, position.y});
    }

    static wc::Monitor monitor_of(const platform::Display& display) {
        return wc::Monitor{{display.work_position.x, display.work_position.y, display.work_size.width,
                            display.work_size.height},
                           display.scale};
    }

private:
    static wc::Query<wc::Size> size(const platform::WindowQuery<platform::Extent>& extent) {
        if (!extent) return std::unexpected(extent.error());
        return wc::Size{extent->width, extent->height};
    }
    static wc::Query<std::optional<wc::Monitor>> monitor(
        const platform::WindowQuery<std::optional<platform::Display>>& display) {
        if (!display) return std::unexpected(display.error());
        if (!*display) return std::optional<wc::Monitor>();
        return std::optional<wc::Monitor>(monitor_of(**display));
    }

    platform::Shell& shell_;
    std::string label_;
};

// Steps 2 to 9 of restoring one window; the first failure ends them.
std::expected<void, std::string> restore_one(platform::Shell& shell, const window_layout::RestoreTarget& target) {
    const WindowLayout& layout = target.layout;
    const std::string& label = target.label;
    if (auto r = shell.set_minimized(label, false); !r) return r;
    if (auto r = shell.set_fullscreen(label, false); !r) return r;
    if (auto r = shell.set_maximized(label, false); !r) return r;

    auto displays = shell.displays();
    if (!displays) return std::unexpected(displays.error());
    std::optional<platform::Display> by_name;
    if (layout.monitor_name) {
        for (const platform::Display& display : *displays) {
            if (display.name && *display.name == *layout.monitor_name) {
                by_name = display;
                break;
            }
        }
    }
    auto current = shell.current_display(label);
    if (!current) return std::unexpected(current.error());
    auto primary = shell.primary_display();
    if (!primary) return std::unexpected(primary.error());
    const std::optional<platform::Display> reference = by_name ? by_name : *current ? *current : *primary;

    if (!reference) {
        // No display to measure against: the logical frame at the window's scale.
        auto scale = shell.scale_factor(label);
        if (!scale) return std::unexpected(scale.error());
        const double s = *scale > 0 ? *scale : 1;
        if (auto r = shell.set_inner_size(label, {round_u32(layout.width * s), round_u32(layout.height * s)}); !r) {
            return r;
        }
        if (auto r = shell.set_outer_position(label, {round_i32(layout.x * s), round_i32(layout.y * s)}); !r) {
            return r;
        }
    } else {
        const double s = reference->scale;
        platform::Point position;
        const bool same_display = layout.monitor_offset_x && layout.monitor_offset_y && layout.monitor_name &&
                                  reference->name && *reference->name == *layout.monitor_name;
        if (same_display) {
            position = {saturating_add(reference->position.x, round_i32(*layout.monitor_offset_x * s)),
                        saturating_add(reference->position.y, round_i32(*layout.monitor_offset_y * s))};
        } else {
            position = {round_i32(layout.x * s), round_i32(layout.y * s)};
        }
        const std::uint32_t width = round_u32(layout.width * s);
        const std::uint32_t height = round_u32(layout.height * s);
        ShellWindowModel model(shell, label);
        auto fitted = wc::fit_session_frame(model, ShellWindowModel::monitor_of(*reference), position.x, position.y,
                                            width, height);
        if (!fitted) return std::unexpected(fitted.error());
        if (auto r = shell.set_inner_size(label, {fitted->second.width, fitted->second.height}); !r) return r;
        if (auto r = shell.set_outer_position(label, {fitted->first.x, fitted->first.y}); !r) return r;
    }

    if (layout.maximized) {
        if (auto r = shell.set_maximized(label, true); !r) return r;
    }
    if (layout.fullscreen) {
        if (auto r = shell.set_fullscreen(label, true); !r) return r;
    }
    if (layout.visible) {
        if (auto r = shell.show_window(label); !r) return r;
    }
    if (layout.minimized) {
        if (auto r = shell.set_minimized(label, true); !r) return r;
    }
    if (!layout.visible) {
        if (auto r = shell.hide_window(label); !r) return r;
    }
    return {};
}

}  // namespace

bool WindowLayout::valid() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width > 0 &&
           height > 0 && finite_or_absent(monitor_offset_x) && finite_or_absent(monitor_offset_y);
}

namespace window_layout {

std::string project_key(std::string_view path) {
    const std::string normal = session_snapshot::open_path(path);
    std::error_code error;
    const fs::path canonical = fs::canonical(normal, error);
    if (error) return normal;
    return utils::lossy_utf8(canonical.native());
}

std::optional<Geometry> normal_geometry(const nlohmann::json& entry, double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
    if (!entry.is_object()) return std::nullopt;
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto it = entry.find(key);
        if (it == entry.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    const auto width = number("width");
    const auto height = number("height");
    if (!width || !height) return std::nullopt;
    const auto maximized = entry.find("maximized");
    const bool was_maximized = maximized != entry.end() && maximized->is_boolean() && maximized->get<bool>();
    const auto x = number(was_maximized ? "prev_x" : "x");
    const auto y = number(was_maximized ? "prev_y" : "y");
    if (!x || !y) return std::nullopt;
    Geometry out{*x / scale, *y / scale, *width / scale, *height / scale};
    if (!(out.width > 0) || !(out.height > 0)) return std::nullopt;
    return out;
}

std::expected<WindowLayout, std::string> capture(platform::Shell& shell, std::string_view label) {
    auto scale = shell.scale_factor(label);
    if (!scale) return std::unexpected(scale.error());
    auto position = shell.outer_position(label);
    if (!position) return std::unexpected(position.error());
    auto inner = shell.inner_size(label);
    if (!inner) return std::unexpected(inner.error());
    auto flags = shell.window_flags(label);
    if (!flags) return std::unexpected(flags.error());

    WindowLayout layout;
    if (flags->minimized || flags->maximized) {
        // The frame now is not the one the window returns to: the
        // window-state service keeps that one.
        auto entry = window_state_entry(shell, label);
        if (!entry) return std::unexpected(entry.error());
        auto rescale = shell.scale_factor(label);
        if (!rescale) return std::unexpected(rescale.error());
        const auto normal = normal_geometry(*entry, *rescale);
        if (!normal) return std::unexpected(std::string("A minimized window has no saved normal frame"));
        layout.x = normal->x;
        layout.y = normal->y;
        layout.width = normal->width;
        layout.height = normal->height;
    } else {
        layout.x = position->x / *scale;
        layout.y = position->y / *scale;
        layout.width = inner->width / *scale;
        layout.height = inner->height / *scale;
    }
    if (!layout.valid()) return std::unexpected(std::string("Invalid native project window frame"));

    auto display = shell.current_display(label);
    if (!display) return std::unexpected(display.error());
    if (*display) {
        const platform::Display& d = **display;
        layout.monitor_name = d.name;
        layout.monitor_offset_x = layout.x - d.position.x / d.scale;
        layout.monitor_offset_y = layout.y - d.position.y / d.scale;
    }
    layout.visible = flags->visible;
    layout.minimized = flags->minimized;
    layout.maximized = flags->maximized;
    layout.fullscreen = flags->fullscreen;
    return layout;
}

std::vector<RestoreTarget> plan(std::span<const SavedWindow> saved, std::string_view foreground_label,
                                std::span<const OpenProject> open) {
    std::vector<RestoreTarget> targets;
    std::set<std::string> placed;
    std::vector<std::string> saved_keys;
    saved_keys.reserve(saved.size());
    for (const SavedWindow& window : saved) saved_keys.push_back(project_key(window.project_path));
    for (const auto& [label, path] : open) {
        const std::string key = project_key(path);
        const auto match = std::ranges::find(saved_keys, key);
        if (match == saved_keys.end()) continue;
        const SavedWindow& window = saved[static_cast<std::size_t>(match - saved_keys.begin())];
        if (!window.layout) continue;
        if (!placed.insert(key).second) continue;
        targets.push_back({*window.layout, label, window.label == foreground_label});
    }
    return targets;
}

std::optional<std::string> restore(platform::Shell& shell, std::span<const RestoreTarget> targets,
                                   bool home_visible) {
    if (targets.empty()) return std::nullopt;
    std::optional<std::string> last_failure;
    for (const RestoreTarget& target : targets) {
        if (!shell.has_window(target.label)) continue;
        if (auto restored = restore_one(shell, target); !restored) {
            log::warn(kLogTarget, "session window frame restore failed",
                      {{"label", target.label}, {"error", restored.error()}});
            last_failure = restored.error();
        }
    }
    std::optional<std::string> focus;
    if (home_visible) {
        focus = std::string(kHomeWindow);
    } else {
        for (const RestoreTarget& target : targets) {
            if (target.foreground && target.layout.visible && !target.layout.minimized) {
                focus = target.label;
                break;
            }
        }
    }
    if (!focus) return last_failure;
    if (shell.has_window(*focus)) {
        if (auto focused = shell.focus_window(*focus); !focused) return focused.error();
    }
    return last_failure;
}

}  // namespace window_layout

}  // namespace tavik::state::session_workspace
