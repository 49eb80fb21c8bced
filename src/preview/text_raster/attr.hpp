#pragma once
// The styled strings every text painter lays out: a layer's text, or a
// slice of it, with the layer's font, colour, stroke, underline,
// strikethrough and letter spacing, then each run's own style on its range
// (its font, colour, decorations, spacing, stroke, karaoke colour and the
// box of an inline drawing), each range remembering its run.
//
//   auto string = build_attr_string_with_content(paragraph, offset, layer, font, layer.fill_color);

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "preview/preview_error.hpp"
#include "preview/text_raster/attr_string.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster {

using StringResult = std::expected<std::shared_ptr<AttrString>, MetalPreviewError>;

// `text` is the slice of the layer's content that starts at UTF-16 offset
// `utf16_offset` (0 for the whole content).
StringResult build_attr_string_with_content(std::string_view text, std::uint32_t utf16_offset,
                                            const ActiveTextLayer& layer, const TextFont& font, const Rgba& color);

// Stroke of `width` pixels at `font_size`, kept in percent of the font
// size (negative: filled and stroked).
void apply_stroke_attrs(AttrString& string, Utf16Range range, const Rgba& color, double width, double font_size);

// The karaoke overlay of one syllable: only its glyphs, in their runs'
// sung colours, without strokes.
StringResult build_overlay_attr_string(std::string_view text, std::uint32_t utf16_offset,
                                       const ActiveTextLayer& layer, const TextFont& font, const Rgba& color,
                                       std::uint32_t word_start_utf16, std::uint32_t word_length_utf16);

// The font of a run: its family, traits and size, scaled by its glyph
// scales on a transformed layer.
TextFont run_font(const TextRunSpec& run, bool transformed);

// [a, a + b) with the end saturating at the largest 32-bit value.
inline std::uint32_t saturating_end(std::uint32_t a, std::uint32_t b) {
    return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

}  // namespace tavik::preview::text_raster

namespace tavik::preview::text_raster {

// The layer's own font: family, traits and size, scaled by its glyph
// scales when the layer is transformed.
TextFont layer_font(const ActiveTextLayer& layer);

}  // namespace tavik::preview::text_raster
