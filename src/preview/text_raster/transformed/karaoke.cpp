#include "preview/text_raster/transformed/karaoke.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <cairo.h>

#include "preview/text_raster/ass_drawing_metrics.hpp"
#include "preview/text_raster/attr.hpp"
#include "preview/text_raster/font.hpp"
#include "preview/text_raster/transformed/drawing_paint.hpp"

namespace tavik::preview::text_raster::karaoke {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kRadiansPerDegree = -std::numbers::pi / 180;
// Accents above and descenders below the line box are swept with it.
constexpr double kClipMargin = 4;

struct LineSpan {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
};

// The word's range on the line (content offsets), none when they miss.
std::optional<LineSpan> word_on_line(const LineLayout& line, const SweepWord& word) {
    const std::uint32_t line_start = saturating_end(line.paragraph_start, line.line_start);
    const std::uint32_t line_end = saturating_end(line_start, line.line_length);
    const std::uint32_t lo = std::max(line_start, word.word_start);
    const std::uint32_t hi = std::min(line_end, saturating_end(word.word_start, word.word_length));
    if (lo >= hi) return std::nullopt;
    return LineSpan{lo, hi};
}

std::uint32_t in_paragraph(const LineLayout& line, std::uint32_t index) {
    return index > line.paragraph_start ? index - line.paragraph_start : 0;
}

const TextRunSpec* last_drawing_covering(const ActiveTextLayer& layer, std::uint32_t index) {
    for (auto it = layer.runs.rbegin(); it != layer.runs.rend(); ++it) {
        if (it->ass_drawing && it->start_utf16 <= index && index < saturating_end(it->start_utf16, it->length_utf16)) {
            return &*it;
        }
    }
    return nullptr;
}

void draw_fragment(cairo_t* cr, const ActiveTextLayer& layer, const LineLayout& line, const RunGeometry& g,
                   const Fragment& fragment, double origin_x, double origin_y) {
    cairo_save(cr);
    cairo_translate(cr, origin_x, origin_y);
    cairo_rotate(cr, g.style.rotation_z * kRadiansPerDegree);
    cairo_translate(cr, -origin_x, -origin_y);
    cairo_translate(cr, 0, g.vertical_shear_offset);
    clip_sheared_rect(cr, g.line_x_offset + fragment.start_x, g.baseline - line.descent - line.leading - kClipMargin,
                      fragment.width, line.ascent + line.descent + line.leading + 2 * kClipMargin, g.style,
                      g.line_x_offset, g.baseline);
    if (const TextRunSpec* drawing = last_drawing_covering(layer, g.utf16_index)) {
        if (auto placement = drawing_placement(*drawing, layer.frame_width, layer.frame_height)) {
            RunGeometry sung = g;
            sung.style.fill_color = drawing->fill_color;
            drawing_paint::draw_after_outer_transform(cr, sung, *drawing, *placement);
            cairo_restore(cr);
            return;
        }
    }
    cairo_matrix_t shear;
    cairo_matrix_init(&shear, 1, g.style.shear_y, g.style.shear_x, 1, 0, 0);
    cairo_translate(cr, g.line_x_offset, g.baseline);
    cairo_scale(cr, g.style.scale_x, g.style.scale_y);
    cairo_transform(cr, &shear);
    cairo_translate(cr, -g.line_x_offset, -g.baseline);
    g.line->draw_run(cr, *g.run, g.line_x_offset, g.baseline, false);
    cairo_restore(cr);
}

}  // namespace

std::vector<SweepWord> collect_sweep_words(const ActiveTextLayer& layer, const WrappedLayout& layout) {
    std::vector<SweepWord> words;
    for (const TextRunSpec& run : layer.runs) {
        if (!run.karaoke || run.karaoke->mode != types::caption::CaptionKaraokeMode::Sweep) continue;
        const auto& k = *run.karaoke;
        if (!(k.progress > 0 && k.progress < 1) || k.word_length_utf16 == 0) continue;
        const bool seen = std::any_of(words.begin(), words.end(), [&](const SweepWord& w) {
            return w.word_start == k.word_start_utf16 && w.word_length == k.word_length_utf16;
        });
        if (seen) continue;
        SweepWord word{0, 0, k.word_start_utf16, k.word_length_utf16, k.progress};
        for (const LineLayout& line : layout.lines) {
            if (!line.line) continue;
            const auto span = word_on_line(line, word);
            if (!span) continue;
            word.total_width += std::fabs(line.line->offset_for_string_index(in_paragraph(line, span->hi)) -
                                          line.line->offset_for_string_index(in_paragraph(line, span->lo)));
        }
        words.push_back(word);
    }
    return words;
}

std::optional<Fragment> visible_fragment(const LineLayout& line, SweepWord& word) {
    if (!line.line) return std::nullopt;
    const auto span = word_on_line(line, word);
    if (!span) return std::nullopt;
    const double x0 = line.line->offset_for_string_index(in_paragraph(line, span->lo));
    const double x1 = line.line->offset_for_string_index(in_paragraph(line, span->hi));
    const double width = std::fabs(x1 - x0);
    const double visible = std::clamp(word.total_width * double(word.progress) - word.consumed_width, 0.0, width);
    word.consumed_width += width;
    if (!(visible > 0)) return std::nullopt;
    // Right-to-left text sweeps leftwards from its right edge.
    return Fragment{x0 <= x1 ? x0 : x0 - visible, visible};
}

void clip_sheared_rect(cairo_t* cr, double x, double y, double w, double h, const RunPaintStyle& style,
                       double origin_x, double origin_y) {
    const double sx = style.scale_x;
    const double sy = style.scale_y;
    const double kx = std::fabs(sy) > kEpsilon ? sx * style.shear_x / sy : 0.0;
    const double ky = std::fabs(sx) > kEpsilon ? sy * style.shear_y / sx : 0.0;
    const double corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    cairo_new_path(cr);
    for (const auto& corner : corners) {
        const double px = corner[0];
        const double py = corner[1];
        cairo_line_to(cr, px + (py - origin_y) * kx, py + (px - origin_x) * ky);
    }
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
}

std::expected<void, MetalPreviewError> draw_overlays(cairo_t* cr, const ActiveTextLayer& layer,
                                                     const WrappedLayout& layout, double content_height,
                                                     double origin_x, double origin_y) {
    std::vector<SweepWord> words = collect_sweep_words(layer, layout);
    if (words.empty()) return {};
    const TextFont font = build_ct_font_with_scale(layer.font_family, layer.bold, layer.italic, layer.font_size,
                                                   layer.scale_x / 100.0, layer.scale_y / 100.0);
    const Rgba color = layer.fill_color;
    std::optional<MetalPreviewError> error;
    visit_lines(layer, layout, content_height, [&](const LineLayout& line, double x_offset, double baseline) {
        for (SweepWord& word : words) {
            if (error) return;
            const auto fragment = visible_fragment(line, word);
            if (!fragment) continue;
            auto string = build_overlay_attr_string(line.text, line.paragraph_start, layer, font, color,
                                                    word.word_start, word.word_length);
            if (!string) {
                error = string.error();
                return;
            }
            const Typesetter typesetter(*string);
            const TextLine overlay = typesetter.create_line(line.line_start, line.line_length);
            visit_line_runs(
                layer, line, overlay,
                [&](const RunGeometry& g) { draw_fragment(cr, layer, line, g, *fragment, origin_x, origin_y); },
                x_offset, baseline);
        }
    });
    if (error) return std::unexpected(*error);
    return {};
}

}  // namespace tavik::preview::text_raster::karaoke
