#include "preview/text_raster/transformed/paint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <cairo.h>

#include "preview/text_raster/attr.hpp"
#include "preview/text_raster/outline.hpp"
#include "preview/text_raster/ass_drawing_metrics.hpp"
#include "preview/text_raster/transformed/drawing_paint.hpp"

namespace tavik::preview::text_raster::paint {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kRadiansPerDegree = -std::numbers::pi / 180;  // y up: clockwise for positive degrees on screen

const TextRunSpec* last_covering(const ActiveTextLayer& layer, std::uint32_t index, bool with_drawing) {
    for (auto it = layer.runs.rbegin(); it != layer.runs.rend(); ++it) {
        if (with_drawing && !it->ass_drawing) continue;
        if (it->start_utf16 <= index && index < saturating_end(it->start_utf16, it->length_utf16)) return &*it;
    }
    return nullptr;
}

void rotate_about(cairo_t* cr, double x, double y, double degrees) {
    cairo_translate(cr, x, y);
    cairo_rotate(cr, degrees * kRadiansPerDegree);
    cairo_translate(cr, -x, -y);
}

bool visible(const RunPaintStyle& style) {
    return style.fill_color.alpha > 0 || (style.outline && style.outline->color.alpha > 0) ||
           (style.shadow && style.shadow->color.alpha > 0);
}

}  // namespace

double underline_thickness(double run_height) { return std::max(run_height * 0.055, 1.0); }

void concat_scale_corrected_shear(cairo_t* cr, const RunGeometry& g) {
    const double sx = g.style.scale_x;
    const double sy = g.style.scale_y;
    const double b = std::fabs(sx) > kEpsilon ? sy * g.style.shear_y / sx : 0.0;
    const double c = std::fabs(sy) > kEpsilon ? sx * g.style.shear_x / sy : 0.0;
    cairo_matrix_t shear;
    cairo_matrix_init(&shear, 1, b, c, 1, 0, 0);
    cairo_translate(cr, g.line_x_offset, g.baseline);
    cairo_transform(cr, &shear);
    cairo_translate(cr, -g.line_x_offset, -g.baseline);
}

void draw_run_shape(cairo_t* cr, const ActiveTextLayer& layer, const RunGeometry& g, double origin_x,
                    double origin_y, Backdrop backdrop) {
    if (g.run == nullptr || g.line == nullptr) return;
    if (const TextRunSpec* drawing = last_covering(layer, g.utf16_index, true)) {
        if (auto placement = drawing_placement(*drawing, layer.frame_width, layer.frame_height)) {
            rotate_about(cr, origin_x, origin_y, g.style.rotation_z);
            cairo_translate(cr, 0, g.vertical_shear_offset);
            drawing_paint::draw_after_outer_transform(cr, g, *drawing, *placement);
            return;
        }
    }
    rotate_about(cr, origin_x, origin_y, g.style.rotation_z);
    cairo_translate(cr, 0, g.vertical_shear_offset);

    cairo_save(cr);
    // The run's font already carries its scale (its glyphs and advances are
    // laid out scaled), so the glyphs only take the shear, carried into
    // scaled space as the bounds and the decorations take it.
    concat_scale_corrected_shear(cr, g);
    const TextRunSpec* covering = last_covering(layer, g.utf16_index, false);
    const std::optional<TextStrokeSpec>& outline = covering ? covering->outline : layer.stroke;
    const bool outline_waits = covering && covering->karaoke &&
                               covering->karaoke->mode == types::caption::CaptionKaraokeMode::Outline &&
                               covering->karaoke->progress <= 0;
    if (!outline_waits && outline && outline->position == StrokePosition::Outer && outline->width > 0) {
        if (backdrop == Backdrop::Clear) {
            // Nothing lies under the run yet: the outline and the glyphs go
            // straight onto the surface, as their group would put them.
            draw_run_onto_clear(cr, layer, *g.line, *g.run, g.utf16_index, g.line_x_offset, g.baseline);
            g.line->draw_run(cr, *g.run, g.line_x_offset, g.baseline, false);
        } else {
            cairo_push_group(cr);
            draw_run_onto_clear(cr, layer, *g.line, *g.run, g.utf16_index, g.line_x_offset, g.baseline);
            g.line->draw_run(cr, *g.run, g.line_x_offset, g.baseline, false);
            cairo_pop_group_to_source(cr);
            cairo_paint(cr);
        }
    } else {
        // Inner and centre outlines are not painted on this path: runs are
        // drawn as glyphs only.
        g.line->draw_run(cr, *g.run, g.line_x_offset, g.baseline, false);
    }
    cairo_restore(cr);

    concat_scale_corrected_shear(cr, g);
    if (g.style.underline || g.style.strikeout) {
        const Rgba& fill = g.style.fill_color;
        cairo_set_source_rgba(cr, fill.red, fill.green, fill.blue, fill.alpha);
        const double thickness = underline_thickness(g.height);
        if (g.style.underline) cairo_rectangle(cr, g.x, g.y, g.width, thickness);
        if (g.style.strikeout) cairo_rectangle(cr, g.x, g.y + g.height * 0.45, g.width, thickness);
        cairo_fill(cr);
    }
}

std::expected<void, MetalPreviewError> draw_runs(BitmapContext& target, std::uint32_t width, std::uint32_t height,
                                                 const ActiveTextLayer& layer, const WrappedLayout& layout,
                                                 double content_height, double origin_x, double origin_y) {
    cairo_t* cr = target.get();
    cairo_save(cr);
    visit_lines(layer, layout, content_height, [&](const LineLayout& line, double x_offset, double baseline) {
        visit_line_runs(
            layer, line, *line.line,
            [&](const RunGeometry& g) {
                if (!visible(g.style)) return;
                cairo_save(cr);
                ShadowedDrawing shadowed(target, width, height, g.style.shadow);
                // A shadowed run is drawn alone on a clear layer of its own.
                draw_run_shape(shadowed.cr(), layer, g, origin_x, origin_y,
                               shadowed.own_layer() ? Backdrop::Clear : Backdrop::Painted);
                shadowed.finish();
                cairo_restore(cr);
            },
            x_offset, baseline);
    });
    cairo_restore(cr);
    return {};
}

}  // namespace tavik::preview::text_raster::paint
