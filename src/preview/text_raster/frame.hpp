#pragma once
// A text layer split into paragraphs (at line feeds) and lines, each line
// typeset and measured: what the wrapped and transformed painters draw
// line by line. Wrapping follows the caption wrap styles (greedy, balanced
// or none); `pad` is the margin the painter adds on every side.
//
//   auto layout = build_layout(layer, true, false, 640, 1.0);
//   for (const LineLayout& line : layout->lines) ...

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "preview/preview_error.hpp"
#include "preview/text_raster/typeset.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster {

struct LineLayout {
    std::string text;               // the whole paragraph the line belongs to
    std::optional<TextLine> line;   // absent for an empty paragraph
    double width = 0;               // typographic width (0 for an empty paragraph)
    double ascent = 0;
    double descent = 0;
    double leading = 0;
    std::uint32_t paragraph_start = 0;  // UTF-16 offset in the content (saturating)
    std::uint32_t line_start = 0;       // the line's range in the paragraph, UTF-16
    std::uint32_t line_length = 0;
};

struct WrappedLayout {
    std::vector<LineLayout> lines;
    double width = 0;
    double height = 0;
    std::uint32_t pad = 0;
};

// Lines broken automatically at `width` when `wrap`; exactly `width` wide
// when `fixed_box` too. `scale` is the caller's output scale (for `pad`).
std::expected<WrappedLayout, MetalPreviewError> build_layout(const ActiveTextLayer& layer, bool wrap,
                                                             bool fixed_box, double width, double scale);

// The painters' margin: ceil(max(scale, 1) × 2) plus the room the stroke,
// shadow and background take.
std::uint32_t layout_pad(const ActiveTextLayer& layer, double scale);

// The em of the layer (vertical) and its horizontal em.
double layer_em(const ActiveTextLayer& layer);
double layer_horizontal_em(const ActiveTextLayer& layer);

// Refuses layers whose fonts are too large to lay out into any bitmap.
std::expected<void, MetalPreviewError> check_layer_font_sizes(const ActiveTextLayer& layer);

}  // namespace tavik::preview::text_raster
