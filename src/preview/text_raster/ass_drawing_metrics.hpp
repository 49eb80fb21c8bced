#pragma once
// The box of a run's ASS drawing, so that the line can reserve room for it:
// the drawing sits on the baseline, raised or lowered by its baseline
// offset, with the run's glyph scales applied.

#include <cstdint>
#include <optional>

namespace tavik::preview {
struct TextRunSpec;
}

namespace tavik::preview::text_raster {

struct DrawingPlacement {
    double min_x = 0;  // pixels
    double max_x = 0;
    double min_y = 0;
    double max_y = 0;
    double ascent = 0;   // box height in pixels less the baseline shift
    double descent = 0;  // baseline shift: baseline_offset × 64 × y_factor
    double width = 0;
    double x_factor = 0;  // pixels per 1/64 drawing unit
    double y_factor = 0;
    friend bool operator==(const DrawingPlacement&, const DrawingPlacement&) = default;
};

// 2^(level − 1) in floating point for every level, so no level overflows.
double drawing_divisor(std::int64_t level);

// None when the run has no drawing; all zeros when the drawing encloses no
// box or its level is below 1.
std::optional<DrawingPlacement> drawing_placement(const TextRunSpec& run, std::uint32_t frame_width,
                                                  std::uint32_t frame_height);

}  // namespace tavik::preview::text_raster
