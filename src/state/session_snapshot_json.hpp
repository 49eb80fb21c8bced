#pragma once
// The JSON form of the session snapshot: snake_case keys in declaration
// order; optional keys may be missing when read.

#include "state/session_snapshot.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::state::session_snapshot::SessionSnapshot>
    : tavik::json::Record<tavik::state::session_snapshot::SessionSnapshot, "SessionSnapshot"> {
    using S = tavik::state::session_snapshot::SessionSnapshot;
    static constexpr auto fields = std::tuple{
        field<"schema_version">(&S::schema_version),
        field<"project_path">(&S::project_path),
        field<"active_sequence_id">(&S::active_sequence_id).with_default(),
        field<"active_sequence_name">(&S::active_sequence_name).with_default(),
        field<"playhead_time">(&S::playhead_time),
        field<"timeline_pixels_per_second">(&S::timeline_pixels_per_second).with_default(),
        field<"timeline_scroll_x">(&S::timeline_scroll_x).with_default(),
        field<"timeline_scroll_y">(&S::timeline_scroll_y).with_default(),
        field<"active_workspace_id">(&S::active_workspace_id).with_default(),
        field<"source_media_id">(&S::source_media_id).with_default(),
        field<"source_media_path">(&S::source_media_path).with_default(),
        field<"source_time">(&S::source_time).with_default(),
        field<"source_in_point">(&S::source_in_point).with_default(),
        field<"source_out_point">(&S::source_out_point).with_default(),
        field<"agent_panel_open">(&S::agent_panel_open).with_default(),
        field<"agent_panel_expanded">(&S::agent_panel_expanded).with_default()};
};

// Compiled once, in session_snapshot_json.cpp.
TAVIK_JSON_EXTERN(tavik::state::session_snapshot::SessionSnapshot);
