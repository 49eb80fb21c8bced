#include "state/mouse_nav.hpp"

namespace tavik::state::mouse_nav {

std::optional<std::string_view> direction_for_button(unsigned button) {
    if (button == 8) return "back";
    if (button == 9) return "forward";
    return std::nullopt;
}

std::optional<std::string_view> direction_for_swipe(double delta_x) {
    if (delta_x > 0.5) return "back";
    if (delta_x < -0.5) return "forward";
    return std::nullopt;
}

std::string_view wheel_source_script(WheelKind kind) {
    return kind == WheelKind::trackpad ? "window.__tavikWheelSource='trackpad'"
                                       : "window.__tavikWheelSource='mouse'";
}

std::optional<std::string_view> WheelSourceTracker::observe(const void* view, WheelKind kind,
                                                           double time_seconds) {
    const bool publish = !last_kind_ || view != last_view_ || kind != *last_kind_ ||
                         !(time_seconds - last_time_ < 0.5);
    if (!publish) return std::nullopt;
    last_view_ = view;
    last_time_ = time_seconds;
    last_kind_ = kind;
    return wheel_source_script(kind);
}

}  // namespace tavik::state::mouse_nav
