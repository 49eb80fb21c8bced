#include "preview/text_raster/outline.hpp"

#include <pango/pangocairo.h>

#include "preview/text_raster/attr.hpp"

namespace tavik::preview::text_raster {

std::optional<TextStrokeSpec> governing_stroke(const ActiveTextLayer& layer, std::uint32_t utf16_index) {
    for (auto it = layer.runs.rbegin(); it != layer.runs.rend(); ++it) {
        if (utf16_index < it->start_utf16 || utf16_index >= saturating_end(it->start_utf16, it->length_utf16)) {
            continue;
        }
        if (it->karaoke && it->karaoke->mode == types::caption::CaptionKaraokeMode::Outline &&
            it->karaoke->progress <= 0) {
            return std::nullopt;
        }
        return it->outline;
    }
    return layer.stroke;
}

bool has_outer_outline(const ActiveTextLayer& layer) {
    const auto outer = [](const std::optional<TextStrokeSpec>& s) {
        return s && s->position == StrokePosition::Outer && s->width > 0;
    };
    if (outer(layer.stroke)) return true;
    for (const TextRunSpec& run : layer.runs) {
        if (outer(run.outline)) return true;
    }
    return false;
}

namespace {

// The outline to paint for the text at `utf16_index` of this run, if any.
std::optional<TextStrokeSpec> painted_stroke(const ActiveTextLayer& layer, const TextLine& line, const GlyphRun& run,
                                             std::uint32_t utf16_index) {
    auto stroke = governing_stroke(layer, utf16_index);
    if (!stroke || stroke->position != StrokePosition::Outer || !(stroke->width > 0) ||
        !(stroke->color.alpha > 0)) {
        return std::nullopt;
    }
    if (run.item == nullptr || run.item->item->analysis.font == nullptr || run.item->glyphs->num_glyphs == 0) {
        return std::nullopt;
    }
    if (line.string().delegate_at(run.range.start) != nullptr) return std::nullopt;
    return stroke;
}

// The stroke of the glyph outlines at twice the width, then the glyph
// shapes cleared out of it. Clearing takes away exactly what a
// destination-out fill in white would, and is cheaper in cairo.
void stroke_and_clear(cairo_t* cr, const TextStrokeSpec& stroke, const GlyphRun& run, double x, double y) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, 1, -1);
    cairo_new_path(cr);
    cairo_move_to(cr, run.x, 0);
    pango_cairo_glyph_string_path(cr, run.item->item->analysis.font, run.item->glyphs);
    cairo_set_source_rgba(cr, stroke.color.red, stroke.color.green, stroke.color.blue, stroke.color.alpha);
    cairo_set_line_width(cr, 2.0 * stroke.width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke_preserve(cr);
    // The inner half of the stroke, and whatever lies under the glyphs, goes.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace

void draw_run(cairo_t* cr, const ActiveTextLayer& layer, const TextLine& line, const GlyphRun& run,
              std::uint32_t utf16_index, double x, double y) {
    const auto stroke = painted_stroke(layer, line, run, utf16_index);
    if (!stroke) return;
    cairo_save(cr);
    cairo_push_group(cr);
    stroke_and_clear(cr, *stroke, run, x, y);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_restore(cr);
}

void draw_run_onto_clear(cairo_t* cr, const ActiveTextLayer& layer, const TextLine& line, const GlyphRun& run,
                         std::uint32_t utf16_index, double x, double y) {
    if (const auto stroke = painted_stroke(layer, line, run, utf16_index)) stroke_and_clear(cr, *stroke, run, x, y);
}

void draw_line(cairo_t* cr, const ActiveTextLayer& layer, const TextLine& line, std::uint32_t paragraph_start,
               double x, double y) {
    for (const GlyphRun& run : line.glyph_runs()) {
        draw_run(cr, layer, line, run, saturating_end(paragraph_start, run.range.start), x, y);
    }
}

}  // namespace tavik::preview::text_raster
