#pragma once
// An ASS drawing painted in place of a run's glyphs, once the run's
// rotation is in place: the drawing's points mapped onto the run's box and
// filled (non-zero winding) in the run's fill colour.

#include <optional>

#include "preview/text_raster/ass_drawing_metrics.hpp"
#include "preview/text_raster/transformed/geometry.hpp"

typedef struct _cairo cairo_t;

namespace tavik::preview::text_raster {

namespace drawing_paint {

void draw_after_outer_transform(cairo_t* cr, const RunGeometry& g, const TextRunSpec& run,
                                const DrawingPlacement& placement);

}  // namespace drawing_paint

}  // namespace tavik::preview::text_raster
