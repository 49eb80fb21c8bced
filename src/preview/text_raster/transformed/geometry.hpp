#pragma once
// Glyph runs of a transformed layer placed in layout space (x right, y up)
// with the paint style of the text they show: the line walk, the run walk
// with its vertical shear offsets, and the style of a character.

#include <cstdint>
#include <functional>
#include <optional>

#include "preview/text_raster/frame.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster {

struct RunPaintStyle {
    std::optional<TextShadowSpec> shadow;
    std::optional<TextStrokeSpec> outline;
    float rotation_z = 0;  // degrees
    float rotation_x = 0;
    float rotation_y = 0;
    float scale_x = 1;  // fractions
    float scale_y = 1;
    float shear_x = 0;
    float shear_y = 0;
    Rgba fill_color{1, 1, 1, 1};
    float blur_radius = 0;
    bool underline = false;
    bool strikeout = false;
    std::uint8_t edge_blur_passes = 0;
};

struct RunGeometry {
    RunPaintStyle style;
    const GlyphRun* run = nullptr;    // borrowed from `line`
    const TextLine* line = nullptr;
    double x = 0, y = 0, width = 0, height = 0;  // the run's box, y at its bottom
    double line_x_offset = 0;   // the line origin: pivot of scale and shear
    double baseline = 0;
    double vertical_shear_offset = 0;
    std::uint32_t utf16_index = 0;  // offset in the content of the run's first character
};

RunPaintStyle run_paint_style(const ActiveTextLayer& layer, std::uint32_t utf16_index);

// The x offset of a line under the layer's alignment.
double line_x_offset(const ActiveTextLayer& layer, const WrappedLayout& layout, const LineLayout& line);

using LineVisitor = std::function<void(const LineLayout& line, double x_offset, double baseline)>;
using RunVisitor = std::function<void(const RunGeometry& run)>;

// Every line with a typeset line, from the top at `content_height` down.
void visit_lines(const ActiveTextLayer& layer, const WrappedLayout& layout, double content_height,
                 const LineVisitor& visitor);
// Every glyph run of `text_line` (the line's own, or an overlay over the
// same range) as placed on `line`.
void visit_line_runs(const ActiveTextLayer& layer, const LineLayout& line, const TextLine& text_line,
                     const RunVisitor& visitor, double x_offset, double baseline);

}  // namespace tavik::preview::text_raster
