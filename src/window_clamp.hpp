#pragma once
// Keeping a window's frame inside the usable area of its display and at
// least 960 x 640 points large. Sizes are physical pixels; sums saturate.

#include <cstdint>
#include <optional>

namespace tavik::window_clamp {

struct Frame {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;   // outer size
    std::uint32_t height = 0;
    friend bool operator==(const Frame&, const Frame&) = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

inline constexpr std::uint32_t MIN_WIDTH_POINTS = 960;
inline constexpr std::uint32_t MIN_HEIGHT_POINTS = 640;

// 960 x 640 points at `scale` (rounded, halves away from zero; a scale that
// is not a positive finite number counts as 1) plus the decorations.
Size minimum_outer_size(double scale, Size decorations);

// Nothing when `frame` already fits `work_area` with at least `minimum`;
// else the frame moved and resized into it.
std::optional<Frame> clamp_to_work_area_with_minimum(Frame frame, Frame work_area, Size minimum);

}  // namespace tavik::window_clamp
