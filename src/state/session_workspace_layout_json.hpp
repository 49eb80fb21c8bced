#pragma once
// The JSON form of a window layout: snake_case keys in declaration order;
// the three display keys are left out when absent. Readers of the session
// workspace read a bad layout leniently (the window then has none).

#include "state/session_workspace_layout.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::state::session_workspace::WindowLayout>
    : tavik::json::Record<tavik::state::session_workspace::WindowLayout, "WindowLayout"> {
    using L = tavik::state::session_workspace::WindowLayout;
    static constexpr auto fields = std::tuple{
        field<"x">(&L::x),
        field<"y">(&L::y),
        field<"width">(&L::width),
        field<"height">(&L::height),
        field<"visible">(&L::visible),
        field<"minimized">(&L::minimized),
        field<"maximized">(&L::maximized),
        field<"fullscreen">(&L::fullscreen),
        field<"monitor_name">(&L::monitor_name).with_default().skip_if_absent(),
        field<"monitor_offset_x">(&L::monitor_offset_x).with_default().skip_if_absent(),
        field<"monitor_offset_y">(&L::monitor_offset_y).with_default().skip_if_absent(),
    };
};

// Compiled once, in session_workspace_layout_json.cpp.
TAVIK_JSON_EXTERN(tavik::state::session_workspace::WindowLayout);
