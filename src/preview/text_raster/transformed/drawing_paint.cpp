#include "preview/text_raster/transformed/drawing_paint.hpp"

#include <cairo.h>

#include "preview/text_raster/ass_drawing.hpp"
#include "preview/text_raster/transformed/paint.hpp"

namespace tavik::preview::text_raster::drawing_paint {

void draw_after_outer_transform(cairo_t* cr, const RunGeometry& g, const TextRunSpec& run,
                                const DrawingPlacement& placement) {
    if (!run.ass_drawing) return;
    // Drawing units land on the run's box: x from its left, y down from the
    // top of the drawing's ascent (layout space is y up).
    const DrawingMapping mapping{g.x, placement.x_factor, g.baseline + placement.ascent, -placement.y_factor};
    cairo_new_path(cr);
    if (!append_drawing_path(cr, run.ass_drawing->drawing, mapping, 1.0)) {
        cairo_new_path(cr);
        return;
    }
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(cr);
    paint::concat_scale_corrected_shear(cr, g);
    cairo_append_path(cr, path);
    cairo_path_destroy(path);
    const Rgba& fill = g.style.fill_color;
    cairo_set_source_rgba(cr, fill.red, fill.green, fill.blue, fill.alpha);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

}  // namespace tavik::preview::text_raster::drawing_paint
