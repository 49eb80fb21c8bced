#pragma once
// Outer outlines painted from glyph paths: each glyph run's outline is
// stroked at twice its width with round joins and the glyph shapes are
// then erased from it, so only the part outside the glyphs remains. The
// caller draws the glyphs on top inside its own group.

#include <cstdint>

#include "preview/text_raster/typeset.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster {

// The stroke that governs the text at a UTF-16 index of the content: the
// last run covering it decides (its outline, or none when it has none or
// its outline karaoke has not started), else the layer's stroke.
std::optional<TextStrokeSpec> governing_stroke(const ActiveTextLayer& layer, std::uint32_t utf16_index);

// Whether the layer or any run asks for an outer outline.
bool has_outer_outline(const ActiveTextLayer& layer);

// Outlines of every run of `line`, whose origin is (x, y) in y-up space.
void draw_line(cairo_t* cr, const ActiveTextLayer& layer, const TextLine& line, std::uint32_t paragraph_start,
               double x, double y);
// The outline of one run of `line` for the text at `utf16_index`.
void draw_run(cairo_t* cr, const ActiveTextLayer& layer, const TextLine& line, const GlyphRun& run,
              std::uint32_t utf16_index, double x, double y);
// The same outline drawn straight into `cr`, without a group of its own,
// for a surface still transparent wherever the outline reaches: the pixels
// equal draw_run's there, since a group laid over nothing is the group.
void draw_run_onto_clear(cairo_t* cr, const ActiveTextLayer& layer, const TextLine& line, const GlyphRun& run,
                         std::uint32_t utf16_index, double x, double y);

}  // namespace tavik::preview::text_raster
