#include "preview/text_raster/transformed/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "preview/text_raster/attr.hpp"

namespace tavik::preview::text_raster {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

const TextRunSpec* covering_run(const ActiveTextLayer& layer, std::uint32_t index) {
    for (auto it = layer.runs.rbegin(); it != layer.runs.rend(); ++it) {
        if (it->start_utf16 <= index && index < saturating_end(it->start_utf16, it->length_utf16)) return &*it;
    }
    return nullptr;
}

}  // namespace

RunPaintStyle run_paint_style(const ActiveTextLayer& layer, std::uint32_t utf16_index) {
    RunPaintStyle style;
    const TextRunSpec* run = covering_run(layer, utf16_index);
    if (run == nullptr) {
        style.rotation_z = layer.angle;
        style.scale_x = layer.scale_x / 100;
        style.scale_y = layer.scale_y / 100;
        style.fill_color = layer.fill_color;
        style.underline = layer.underline;
        style.strikeout = layer.strikeout;
        style.shadow = layer.shadow;
        style.outline = layer.stroke;
        return style;
    }
    style.fill_color = run->fill_color;
    if (run->karaoke && run->karaoke->progress < 1.0f) style.fill_color = color_or_white(run->karaoke->secondary_color);
    style.rotation_z = run->angle;
    style.rotation_x = run->rotation_x;
    style.rotation_y = run->rotation_y;
    style.scale_x = run->scale_x / 100;
    style.scale_y = run->scale_y / 100;
    style.shear_x = run->shear_x;
    style.shear_y = run->shear_y;
    style.underline = run->underline;
    style.strikeout = run->strikeout;
    style.blur_radius = run->blur_radius;
    style.edge_blur_passes = run->edge_blur_passes;
    style.shadow = run->shadow;
    const bool outline_waits = run->karaoke && run->karaoke->mode == types::caption::CaptionKaraokeMode::Outline &&
                               run->karaoke->progress <= 0;
    if (!outline_waits) style.outline = run->outline;
    return style;
}

double line_x_offset(const ActiveTextLayer& layer, const WrappedLayout& layout, const LineLayout& line) {
    const double room = std::max(0.0, layout.width - line.width);
    switch (layer.align) {
        case LineAlign::Center: return room * 0.5;
        case LineAlign::Right: return room;
        case LineAlign::Left: break;
    }
    return 0;
}

void visit_lines(const ActiveTextLayer& layer, const WrappedLayout& layout, double content_height,
                 const LineVisitor& visitor) {
    const double spacing = layer.line_height > 0 ? double(layer.line_height) : 1.0;
    double top = content_height;
    for (const LineLayout& line : layout.lines) {
        if (line.line) visitor(line, line_x_offset(layer, layout, line), top - line.ascent);
        top -= spacing * (line.ascent + line.descent + line.leading);
    }
}

void visit_line_runs(const ActiveTextLayer& layer, const LineLayout& line, const TextLine& text_line,
                     const RunVisitor& visitor, double x_offset, double baseline) {
    double shear_sum = 0;
    for (const GlyphRun& run : text_line.glyph_runs()) {
        if (run.range.end <= run.range.start) continue;
        const double x0 = text_line.offset_for_string_index(run.range.start);
        const double x1 = text_line.offset_for_string_index(run.range.end);
        RunGeometry g;
        g.run = &run;
        g.line = &text_line;
        g.utf16_index = saturating_end(line.paragraph_start, run.range.start);
        g.style = run_paint_style(layer, g.utf16_index);
        const double sx = g.style.scale_x;
        const double ky = std::fabs(sx) > kEpsilon ? double(g.style.scale_y) * g.style.shear_y / sx : 0.0;
        const double left = std::min(x0, x1);
        g.width = std::max(std::max(x0, x1), left + std::fabs(run.width)) - left;
        g.x = x_offset + left;
        g.y = baseline - run.descent;
        g.height = run.ascent + run.descent;
        g.line_x_offset = x_offset;
        g.baseline = baseline;
        // Where the vertical shear changes between runs, the later run
        // starts at the height the earlier one's sheared baseline ended.
        g.vertical_shear_offset = shear_sum - left * ky;
        visitor(g);
        shear_sum += g.width * ky;
    }
}

}  // namespace tavik::preview::text_raster
