#pragma once
// The sung part of sweep karaoke words (\kf) painted over a transformed
// layer already on its canvas: the syllable's glyphs drawn again in their
// sung colour, clipped to the swept width, under the same rotation, scale
// and shear as the text below, so the fill advances across the word and on
// across line breaks. Step and outline karaoke need no overlay.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "preview/preview_error.hpp"
#include "preview/text_raster/transformed/geometry.hpp"
#include "preview/text_raster/wrap.hpp"

typedef struct _cairo cairo_t;

namespace tavik::preview::text_raster::karaoke {

struct SweepWord {
    double total_width = 0;     // the word's drawn width over all its lines
    double consumed_width = 0;  // of the lines visited so far
    std::uint32_t word_start = 0;
    std::uint32_t word_length = 0;
    float progress = 0;
};

// The swept part of one word on one line, from the line's left edge.
struct Fragment {
    double start_x = 0;
    double width = 0;
};

// The partly sung sweep words of the layer's runs, one per distinct range,
// with their widths measured on `layout`.
std::vector<SweepWord> collect_sweep_words(const ActiveTextLayer& layer, const WrappedLayout& layout);

// The part of `word` swept on `line`; every line the word touches advances
// its consumed width.
std::optional<Fragment> visible_fragment(const LineLayout& line, SweepWord& word);

// Intersects the clip with the rectangle (x, y, w, h) after the style's
// shear about (origin_x, origin_y).
void clip_sheared_rect(cairo_t* cr, double x, double y, double w, double h, const RunPaintStyle& style,
                       double origin_x, double origin_y);

// Paints the overlays on `cr`, whose transform maps layout space onto the
// canvas.
std::expected<void, MetalPreviewError> draw_overlays(cairo_t* cr, const ActiveTextLayer& layer,
                                                     const WrappedLayout& layout, double content_height,
                                                     double origin_x, double origin_y);

}  // namespace tavik::preview::text_raster::karaoke
