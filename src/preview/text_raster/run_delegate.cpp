#include "preview/text_raster/run_delegate.hpp"

#include <cmath>

namespace tavik::preview::text_raster {

namespace {

double box_side(double value) { return std::isnan(value) || value < 0 ? 0 : value; }

}  // namespace

std::expected<RunDelegate, MetalPreviewError> drawing_run_delegate(double ascent, double descent, double width) {
    return RunDelegate{box_side(ascent), box_side(descent), box_side(width)};
}

std::optional<DrawingBox> drawing_placement_of(const TextRunSpec& run, std::uint32_t /*frame_width*/,
                                               std::uint32_t /*frame_height*/) {
    if (!run.ass_drawing) return std::nullopt;
    // Measured by the ASS drawing module once it is in place; until then a
    // drawing has no placement and its run is laid out and painted as text.
    return std::nullopt;
}

}  // namespace tavik::preview::text_raster
