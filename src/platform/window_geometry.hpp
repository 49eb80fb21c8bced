#pragma once
// Window and display geometry as the window system reports it, in physical
// pixels (the toolkit's logical units times the scale factor).

#include <cstdint>
#include <optional>
#include <string>

namespace tavik::platform {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Extent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Extent&, const Extent&) = default;
};

struct WindowFlags {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    friend bool operator==(const WindowFlags&, const WindowFlags&) = default;
};

// One display: its name when it has one, its frame on the desktop, the
// part of it without panels and docks, and its scale.
struct Display {
    std::optional<std::string> name;
    Point position;
    Extent size;
    Point work_position;
    Extent work_size;
    double scale = 1;
    friend bool operator==(const Display&, const Display&) = default;
};

}  // namespace tavik::platform
