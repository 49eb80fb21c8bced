#pragma once
// Where a saved project window stood on screen, and putting it back there.
//
// A layout is captured when the session workspace is saved, matched at
// resume to the window that now holds the same project (by project key) and
// applied display by display. Positions are logical points of the global
// desktop (physical pixels over the window's scale); sizes are the content
// area's, in logical points. The offsets against the display let a window
// return to the same display after that display moved on the desktop.
//
// Public interface:
//   WindowLayout, valid()      the record (its JSON form: session_workspace_layout_json.hpp)
//   window_layout::project_key(path)       one project folder's identity text
//   window_layout::capture(shell, label)   the window's layout now, or why not
//   window_layout::normal_geometry(entry, scale)   a window-state entry's normal frame
//   window_layout::plan(saved, foreground, open)   which open window gets which saved layout
//   window_layout::restore(shell, targets, home_visible)   applies them (main thread)

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavik::platform {
class Shell;
}

namespace tavik::state::session_workspace {

struct WindowLayout {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    std::optional<std::string> monitor_name;
    std::optional<double> monitor_offset_x;
    std::optional<double> monitor_offset_y;

    // Finite frame with a positive size, finite offsets where present.
    bool valid() const;
    friend bool operator==(const WindowLayout&, const WindowLayout&) = default;
};

namespace window_layout {

// One open window to put back with a saved layout.
struct RestoreTarget {
    WindowLayout layout;
    std::string label;        // the window open now with the project
    bool foreground = false;  // the saved window was the workspace's front window
    friend bool operator==(const RestoreTarget&, const RestoreTarget&) = default;
};

// (window label, project path) of a window that has a project open now.
using OpenProject = std::pair<std::string, std::string>;

// The project folder's identity: the path's normal form (no trailing "/",
// a path inside a project's managed folder replaced by the project folder),
// then resolved with every symbolic link followed; when that fails, the
// normal form as it is. Bytes that are not UTF-8 become U+FFFD.
std::string project_key(std::string_view path);

struct Geometry {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

// The normal (restored) frame of a window from its window-state entry, in
// logical points: prev_x/prev_y when the entry was saved maximised.
std::optional<Geometry> normal_geometry(const nlohmann::json& entry, double scale);

// The window's layout now. Fails with the window manager's text, "A
// minimized window has no saved normal frame" or "Invalid native project
// window frame"; never gives a partial layout. Any thread.
std::expected<WindowLayout, std::string> capture(platform::Shell& shell, std::string_view label);

// A saved window as plan() looks at it.
struct SavedWindow {
    std::string label;
    std::string project_path;
    std::optional<WindowLayout> layout;
};

// Which open window gets which saved layout: each project once, for its
// first open window, from the first saved window of that project.
std::vector<RestoreTarget> plan(std::span<const SavedWindow> saved, std::string_view foreground_label,
                                std::span<const OpenProject> open);

// Applies the targets in order, then focuses the home window (home_visible)
// or the first visible foreground target. The last failure's text, if any;
// a failed window never stops the others. Main thread.
std::optional<std::string> restore(platform::Shell& shell, std::span<const RestoreTarget> targets,
                                   bool home_visible);

}  // namespace window_layout

}  // namespace tavik::state::session_workspace
