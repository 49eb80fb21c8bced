#include "preview/text_raster/transformed/drawing_paint.hpp"

#include <cairo.h>

#include "preview/text_raster/transformed/paint.hpp"

namespace tavik::preview::text_raster {

namespace drawing_paint {

void draw_after_outer_transform(cairo_t* cr, const RunGeometry& g, const TextRunSpec& run,
                                const DrawingBox& placement) {
    if (!run.ass_drawing) return;
    cairo_new_path(cr);
    // The drawing's path is traced by the ASS drawing module; nothing is
    // appended without it.
    const bool appended = false;
    (void)placement;
    if (!appended) return;
    paint::concat_scale_corrected_shear(cr, g);
    const Rgba& fill = g.style.fill_color;
    cairo_set_source_rgba(cr, fill.red, fill.green, fill.blue, fill.alpha);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

}  // namespace drawing_paint

}  // namespace tavik::preview::text_raster
