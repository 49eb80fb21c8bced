#pragma once
// The round brush that the crop sketch and the inpainting mask both draw
// with: a segment of some radius covers a pixel by how far the pixel's
// centre (column + 0.5, row + 0.5) lies inside its edge, with half a pixel
// of soft edge on either side, as a byte from 0 to 255.

#include <algorithm>
#include <cmath>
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

// One segment of a brush of some radius, ready to be asked about many
// pixels: a pixel clearly outside the soft edge (or clearly inside it) is
// answered from its squared distance, so only the pixels of the one-pixel
// edge band pay for the exact distance, and every coverage is the one
// coverage_byte(radius, distance_to_segment(…)) gives.
class BrushSegment {
public:
    BrushSegment(double x0, double y0, double x1, double y1, double radius);

    // Calls visit(column, coverage) for every column of [begin, end) in row
    // `row` whose pixel the brush covers. The covered pixels of a row are
    // one run (the brush's shape is convex), and the distance to it shrinks
    // by at most one per column, so the scan jumps over columns that
    // cannot be reached yet and stops where the run ends.
    template <class Visit>
    void scan_row(std::uint32_t row, std::uint32_t begin, std::uint32_t end, Visit&& visit) const {
        const double py = row + 0.5;
        bool entered = false;
        for (std::uint32_t column = begin; column < end;) {
            double d_sq = 0;
            const std::uint8_t a = probe(column + 0.5, py, d_sq);
            if (a != 0) {
                entered = true;
                visit(column, a);
                ++column;
                continue;
            }
            if (entered) return;
            const double gap = std::sqrt(d_sq) - (radius_ + 0.5);
            column += gap >= 2 ? static_cast<std::uint32_t>(std::min(gap, double(end - column))) : 1;
        }
    }

private:
    std::uint8_t probe(double px, double py, double& d_sq) const;

private:
    double x0_, y0_, dx_, dy_, length_sq_, radius_;
    double outside_sq_;  // at or beyond: no coverage
    double inside_sq_;   // at or below: full coverage (negative when none is full)
};

}  // namespace tavik::commands::ai_studio
