#pragma once
// The JSON form of the session workspace: snake_case keys in declaration
// order. A window's `layout` is read leniently: any value is accepted, and
// one that does not read as a valid WindowLayout leaves the window without a
// layout; an absent layout is not written.

#include "state/session_snapshot_json.hpp"
#include "state/session_workspace.hpp"
#include "state/session_workspace_layout_json.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::state::session_workspace::json_detail {

// The window as read: its layout still a plain value.
struct SessionWindowRead {
    std::string label;
    session_snapshot::SessionSnapshot snapshot;
    nlohmann::json layout;
};

// The layout value as the window keeps it: none unless it reads as a valid
// layout.
inline std::optional<WindowLayout> lenient_layout(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    auto layout = tavik::json::from_value<WindowLayout>(value);
    if (!layout || !layout->valid()) return std::nullopt;
    return std::move(*layout);
}

}  // namespace tavik::state::session_workspace::json_detail

template <>
struct tavik::json::Codec<tavik::state::session_workspace::json_detail::SessionWindowRead>
    : tavik::json::Record<tavik::state::session_workspace::json_detail::SessionWindowRead, "SessionWindow"> {
    using W = tavik::state::session_workspace::json_detail::SessionWindowRead;
    static constexpr auto fields = std::tuple{
        field<"label">(&W::label),
        field<"snapshot">(&W::snapshot),
        field<"layout">(&W::layout).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::state::session_workspace::SessionWindow>
    : tavik::json::Record<tavik::state::session_workspace::SessionWindow, "SessionWindow"> {
    using W = tavik::state::session_workspace::SessionWindow;
    // Written from the record's own fields; read through SessionWindowRead.
    static constexpr auto fields = std::tuple{
        field<"label">(&W::label),
        field<"snapshot">(&W::snapshot),
        field<"layout">(&W::layout).skip_if_absent(),
    };

    template <class R>
    static bool read(R& r, W& out) {
        tavik::state::session_workspace::json_detail::SessionWindowRead read;
        if (!Codec<tavik::state::session_workspace::json_detail::SessionWindowRead>::read(r, read)) return false;
        out.label = std::move(read.label);
        out.snapshot = std::move(read.snapshot);
        out.layout = tavik::state::session_workspace::json_detail::lenient_layout(read.layout);
        return true;
    }
};

template <>
struct tavik::json::Codec<tavik::state::session_workspace::NextLaunch>
    : tavik::json::Enum<tavik::state::session_workspace::NextLaunch, "NextLaunch"> {
    using N = tavik::state::session_workspace::NextLaunch;
    static constexpr auto variants = names<N>({{N::restore, "restore"}, {N::project_hub, "project_hub"}});
};

template <>
struct tavik::json::Codec<tavik::state::session_workspace::SessionWorkspace>
    : tavik::json::Record<tavik::state::session_workspace::SessionWorkspace, "SessionWorkspace"> {
    using S = tavik::state::session_workspace::SessionWorkspace;
    static constexpr auto fields = std::tuple{
        field<"windows">(&S::windows),
        field<"foreground_label">(&S::foreground_label),
        field<"home_visible">(&S::home_visible),
        field<"next_launch">(&S::next_launch).with_default(),
    };
};

// Compiled once, in session_workspace_json.cpp.
TAVIK_JSON_EXTERN(tavik::state::session_workspace::json_detail::SessionWindowRead);
TAVIK_JSON_EXTERN(tavik::state::session_workspace::SessionWindow);
TAVIK_JSON_EXTERN(tavik::state::session_workspace::SessionWorkspace);
