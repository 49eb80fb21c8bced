#pragma once
// The round brush that the crop sketch and the inpainting mask both draw
// with: a segment of some radius covers a pixel by how far the pixel's
// centre (column + 0.5, row + 0.5) lies inside its edge, with half a pixel
// of soft edge on either side, as a byte from 0 to 255.

#include <cstdint>

namespace tavik::commands::ai_studio {

// The brush radius in pixels for a diameter given as a fraction of the
// shorter side: never below half a pixel, so the thinnest brush still marks.
double brush_radius(double size, std::uint32_t width, std::uint32_t height);

// Columns (or rows) [begin, end) that a segment from `a` to `b` along one
// axis can touch with a brush of `radius`: widened by radius + 1 and cut to
// [0, size). Empty when begin == end.
struct PixelRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};
PixelRange padded_range(double a, double b, double radius, std::uint32_t size);

// The distance from (px, py) to the segment; to (x0, y0) when the segment
// is a point (squared length at most the double's epsilon).
double distance_to_segment(double px, double py, double x0, double y0, double x1, double y1);

// clamp(radius + 0.5 − distance, 0, 1) × 255, halves rounded away from zero.
std::uint8_t coverage_byte(double radius, double distance);

}  // namespace tavik::commands::ai_studio
