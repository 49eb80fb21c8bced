#pragma once
// Extra mouse buttons, horizontal swipes and the wheel source, as the page
// learns them: "mouse-aux-nav" with "back" or "forward", and the page
// variable window.__tavikWheelSource. The window toolkit feeds these rules;
// on Linux they see the application's own windows only (no session-wide tap).

#include <optional>
#include <string_view>

namespace tavik::state::mouse_nav {

inline constexpr std::string_view EVENT = "mouse-aux-nav";

// GDK's button numbers: 8 is the "back" side button, 9 "forward".
std::optional<std::string_view> direction_for_button(unsigned button);
// A horizontal swipe of more than 0.5 either way: right is "back".
std::optional<std::string_view> direction_for_swipe(double delta_x);

enum class WheelKind { mouse, trackpad };
std::string_view wheel_source_script(WheelKind kind);

// Decides when the page's wheel-source variable is refreshed: at the first
// event, for another view, when the source changes, or once 0.5 s have
// passed since the last refresh. One per thread of the toolkit.
class WheelSourceTracker {
public:
    // The script to run in `view`'s page, or nothing.
    std::optional<std::string_view> observe(const void* view, WheelKind kind, double time_seconds);

private:
    const void* last_view_ = nullptr;
    double last_time_ = 0;
    std::optional<WheelKind> last_kind_;
};

}  // namespace tavik::state::mouse_nav
