#include "utils/window_clamp.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::window_clamp {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::window_clamp";
// Both files hold a few numbers per window; anything larger is not theirs.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;
constexpr double kRescaleTolerance = 0.000001;

std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t saturate_size(double value) {
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t add_sizes(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t sum = std::uint64_t{a} + b;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(sum);
}

// One axis: origin o, length L of the work area, minimum m, position p and
// length s of the frame.
std::pair<std::int32_t, std::uint32_t> clamp_axis(std::int32_t o, std::uint32_t L, std::uint32_t m,
                                                  std::int32_t p, std::uint32_t s) {
    const std::uint32_t effective_minimum = std::min(m, L);
    const std::uint32_t length = std::min(std::max(s, effective_minimum), L);
    const std::int32_t far = saturate(std::int64_t{o} + L - length);
    std::int32_t position = p < std::min(o, far) ? o : p;
    position = std::min(position, far);
    return {position, length};
}

std::uint32_t sub_sizes(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

bool positive_finite(double value) { return std::isfinite(value) && value > 0; }

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

std::string size_text(Size size) { return fmt::format("{}x{}", size.width, size.height); }

}  // namespace

Size minimum_outer_size(double scale, Size decorations) {
    if (!std::isfinite(scale) || scale <= 0) scale = 1;
    return {add_sizes(saturate_size(std::round(MIN_WIDTH_POINTS * scale)), decorations.width),
            add_sizes(saturate_size(std::round(MIN_HEIGHT_POINTS * scale)), decorations.height)};
}

std::optional<Frame> clamp_to_work_area_with_minimum(Frame frame, Frame work_area, Size minimum) {
    const auto [x, width] = clamp_axis(work_area.x, work_area.width, minimum.width, frame.x, frame.width);
    const auto [y, height] = clamp_axis(work_area.y, work_area.height, minimum.height, frame.y, frame.height);
    const Frame clamped{x, y, width, height};
    if (clamped == frame) return std::nullopt;
    return clamped;
}

std::filesystem::path scale_state_path(const std::filesystem::path& config_dir) {
    return config_dir / SCALE_FILE_NAME;
}

std::map<std::string, double> read_scales(const std::filesystem::path& path) {
    const auto text = read_small_file(path);
    if (!text) return {};
    auto scales = json::from_text<std::map<std::string, double>>(*text);
    return scales ? std::move(*scales) : std::map<std::string, double>{};
}

void record_scale(const std::filesystem::path& path, std::string_view label, double scale) {
    std::map<std::string, double> scales = read_scales(path);
    if (auto known = scales.find(std::string(label)); known != scales.end() && known->second == scale) {
        return;
    }
    scales[std::string(label)] = scale;
    auto fail = [&](const std::string& error) {
        log::warn(kLogTarget, "window scale record failed", {{"label", std::string(label)}, {"err", error}});
    };
    auto text = json::to_text(scales);
    if (!text) return fail(text.error().to_string());
    // The configuration folder is private, as every per-user folder here.
    if (auto made = utils::ensure_private_dir(path.parent_path()); !made) {
        return fail(made.error().to_string());
    }
    // Written in place: a torn file only reads as empty, which costs one
    // rescale at most.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (!out) fail("could not write " + path.string());
}

std::optional<Size> saved_inner_size(const std::filesystem::path& window_state_path, std::string_view label) {
    const auto text = read_small_file(window_state_path);
    if (!text) return std::nullopt;
    auto tree = json::parse_value(*text);
    if (!tree || !tree->is_object()) return std::nullopt;
    const auto entry = tree->find(std::string(label));
    if (entry == tree->end() || !entry->is_object()) return std::nullopt;
    auto flag = [&](const char* key) {
        const auto value = entry->find(key);
        return value != entry->end() && value->is_boolean() && value->get<bool>();
    };
    if (flag("maximized") || flag("fullscreen")) return std::nullopt;
    auto dimension = [&](const char* key) -> std::uint32_t {
        const auto value = entry->find(key);
        if (value == entry->end() || !value->is_number_integer()) return 0;
        if (value->is_number_unsigned()) {
            const auto n = value->get<std::uint64_t>();
            return n <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(n) : 0;
        }
        const auto n = value->get<std::int64_t>();
        return n > 0 && n <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(n) : 0;
    };
    const Size size{dimension("width"), dimension("height")};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

bool clamps(std::string_view label) { return label != DEV_QA_WINDOW; }

void WindowClamp::on_scale_changed(WindowModel& window, double scale) {
    {
        std::lock_guard lock(expected_mutex_);
        expected_size_.reset();
    }
    if (config_dir_) record_scale(scale_state_path(*config_dir_), window.label(), scale);
}

void WindowClamp::on_resized(WindowModel& window, Size inner_size) {
    {
        std::lock_guard lock(expected_mutex_);
        // The echo of the clamp's own change.
        if (expected_size_ && *expected_size_ == inner_size) return;
        expected_size_.reset();
    }
    if (!first_resize_seen_.exchange(true)) {
        rescale_step(window);
        return;  // the rescale ends with the clamp
    }
    clamp_step(window);
}

void WindowClamp::rescale_step(WindowModel& window) {
    const std::string label = window.label();
    const auto current = window.scale_factor();
    if (!current) {
        log::warn(kLogTarget, "window scale read failed", {{"label", label}, {"err", current.error()}});
        clamp_step(window);
        return;
    }
    auto skipped = [&](const std::string& error) {
        log::warn(kLogTarget, "window rescale skipped", {{"label", label}, {"err", error}});
    };
    [&] {
        if (!config_dir_) return;
        const auto scales = read_scales(scale_state_path(*config_dir_));
        const auto recorded = scales.find(label);
        if (recorded == scales.end()) return;
        const auto fullscreen = window.is_fullscreen();
        if (!fullscreen) return skipped(fullscreen.error());
        if (*fullscreen) return;
        const auto inner = window.inner_size();
        if (!inner) return skipped(inner.error());
        // Only a window still at its restored size came back at the old scale.
        const auto saved = saved_inner_size(*config_dir_ / WINDOW_STATE_FILE_NAME, label);
        if (!saved || *saved != *inner) return;
        if (!positive_finite(*current) || !positive_finite(recorded->second)) return;
        const double ratio = *current / recorded->second;
        const Size resized{saturate_size(std::round(ratio * inner->width)),
                           saturate_size(std::round(ratio * inner->height))};
        if (std::abs(ratio - 1) < kRescaleTolerance || resized.width == 0 || resized.height == 0) return;
        log::info(kLogTarget, "restored window came back at a different display scale; rescaling",
                  {{"label", label},
                   {"from", fmt::format("{} @{}", size_text(*inner), recorded->second)},
                   {"to", fmt::format("{} @{}", size_text(resized), *current)}});
        if (auto set = window.set_inner_size(resized); !set) skipped(set.error());
    }();
    if (config_dir_) record_scale(scale_state_path(*config_dir_), label, *current);
    clamp_step(window);
}

void WindowClamp::clamp_step(WindowModel& window) {
    const std::string label = window.label();
    auto skipped = [&](const std::string& error) {
        log::warn(kLogTarget, "window clamp skipped", {{"label", label}, {"err", error}});
    };
    const auto fullscreen = window.is_fullscreen();
    if (!fullscreen) return skipped(fullscreen.error());
    if (*fullscreen) return;
    const auto current = window.current_monitor();
    if (!current) return skipped(current.error());
    const auto primary = window.primary_monitor();
    if (!primary) return skipped(primary.error());
    const std::optional<Monitor> monitor = *current ? *current : *primary;
    if (!monitor) return;

    const auto outer = window.outer_size();
    if (!outer) return skipped(outer.error());
    const auto inner = window.inner_size();
    if (!inner) return skipped(inner.error());
    const auto scale = window.scale_factor();
    if (!scale) return skipped(scale.error());
    const Size decorations{sub_sizes(outer->width, inner->width), sub_sizes(outer->height, inner->height)};
    const Size minimum = minimum_outer_size(*scale, decorations);

    const auto position = window.outer_position();
    if (!position) return skipped(position.error());
    // Without a position to read, the frame is taken at the work area's
    // origin, so only its size can change.
    const Position at = position->value_or(Position{monitor->work_area.x, monitor->work_area.y});
    const Frame before{at.x, at.y, outer->width, outer->height};
    const auto after = clamp_to_work_area_with_minimum(before, monitor->work_area, minimum);
    if (!after) return;

    log::info(kLogTarget, "restored window fell outside supported bounds; clamping",
              {{"label", label},
               {"from", size_text({before.width, before.height})},
               {"to", size_text({after->width, after->height})}});
    Size expected = *inner;
    if (after->width != before.width || after->height != before.height) {
        expected = {sub_sizes(after->width, decorations.width), sub_sizes(after->height, decorations.height)};
        if (auto set = window.set_inner_size(expected); !set) return skipped(set.error());
    }
    if (*position && (after->x != before.x || after->y != before.y)) {
        if (auto moved = window.set_outer_position({after->x, after->y}); !moved) return skipped(moved.error());
    }
    std::lock_guard lock(expected_mutex_);
    expected_size_ = expected;
}

Query<std::pair<Position, Size>> fit_session_frame(const WindowModel& window, const Monitor& monitor,
                                                   std::int32_t x, std::int32_t y, std::uint32_t width,
                                                   std::uint32_t height) {
    const auto inner = window.inner_size();
    if (!inner) return std::unexpected(inner.error());
    const auto outer = window.outer_size();
    if (!outer) return std::unexpected(outer.error());
    const auto r = window.scale_factor();
    if (!r) return std::unexpected(r.error());
    const double t = monitor.scale;
    auto in_monitor_pixels = [&](std::uint32_t decoration) {
        return saturate_size(std::round(static_cast<double>(decoration) / *r * t));
    };
    const Size decorations{in_monitor_pixels(sub_sizes(outer->width, inner->width)),
                           in_monitor_pixels(sub_sizes(outer->height, inner->height))};
    const Frame requested{x, y, add_sizes(width, decorations.width), add_sizes(height, decorations.height)};
    const Frame fitted = clamp_to_work_area_with_minimum(requested, monitor.work_area,
                                                         minimum_outer_size(t, decorations))
                             .value_or(requested);
    return std::pair{Position{fitted.x, fitted.y},
                     Size{sub_sizes(fitted.width, decorations.width), sub_sizes(fitted.height, decorations.height)}};
}

}  // namespace tavik::window_clamp
