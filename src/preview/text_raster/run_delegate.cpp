#include "preview/text_raster/run_delegate.hpp"

#include <cmath>

namespace tavik::preview::text_raster {

namespace {

double box_side(double value) { return std::isnan(value) || value < 0 ? 0 : value; }

}  // namespace

std::expected<RunDelegate, MetalPreviewError> drawing_run_delegate(double ascent, double descent, double width) {
    return RunDelegate{box_side(ascent), box_side(descent), box_side(width)};
}

}  // namespace tavik::preview::text_raster
