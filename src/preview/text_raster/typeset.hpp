#pragma once
// Lines of a styled paragraph, typeset by Pango (HarfBuzz shapes, FriBidi
// orders): a `Typesetter` shapes the whole paragraph once and suggests
// greedy line breaks over Pango's break opportunities; a `TextLine` is one
// line over a range of the paragraph, with its metrics, caret offsets and
// glyph runs in visual order.
//
//   Typesetter typesetter(string);
//   auto count = typesetter.suggest_line_break(0, 300.0);
//   TextLine line = typesetter.create_line(0, count);
//   line.width;  line.offset_for_string_index(3);

#include <cstdint>
#include <memory>
#include <vector>

#include "preview/text_raster/attr_string.hpp"

typedef struct _PangoLayout PangoLayout;
typedef struct _PangoGlyphItem PangoGlyphItem;
typedef struct _cairo cairo_t;

namespace tavik::preview::text_raster {

struct PangoLayoutDone {
    void operator()(PangoLayout* layout) const;
};
using LayoutPtr = std::unique_ptr<PangoLayout, PangoLayoutDone>;

// One glyph run of a line: glyphs of one font and style, placed from `x`
// (the run's left edge from the line origin, pixels).
struct GlyphRun {
    const PangoGlyphItem* item = nullptr;  // borrowed from its line
    Utf16Range range;                      // string range in the paragraph
    double x = 0;
    double width = 0;
    double ascent = 0;   // of the run's font (or of its inline box)
    double descent = 0;
    double font_size = 0;  // em size of the run's font in pixels
};

class TextLine {
public:
    TextLine() = default;
    TextLine(std::shared_ptr<const AttrString> string, Utf16Range range, bool rtl);

    const AttrString& string() const { return *string_; }
    std::shared_ptr<const AttrString> shared_string() const { return string_; }
    Utf16Range range() const { return range_; }

    double width = 0;  // typographic width, trailing white space included
    double ascent = 0;
    double descent = 0;
    double leading = 0;

    // Distance from the line origin of the caret before the character at
    // the paragraph's UTF-16 index (clamped to the line).
    double offset_for_string_index(std::uint32_t index) const;
    const std::vector<GlyphRun>& glyph_runs() const { return runs_; }

    // The line's text bytes, for Pango calls over its glyph items.
    const char* line_text() const;

    // Draws the glyphs of the line with their colours and stroke styles;
    // the current user space is y-up with the baseline origin at (x, y).
    void draw(cairo_t* cr, double x, double y) const;
    // Draws one run at the line origin (x, y) in y-up space, in its colour,
    // with its stroke style unless told otherwise.
    void draw_run(cairo_t* cr, const GlyphRun& run, double x, double y, bool with_strokes = true) const;

private:
    std::shared_ptr<const AttrString> string_;
    Utf16Range range_;
    LayoutPtr layout_;
    std::vector<GlyphRun> runs_;
};

class Typesetter {
public:
    explicit Typesetter(std::shared_ptr<const AttrString> string);

    // How many UTF-16 units from `start` fit in `width` pixels, broken at
    // the last break opportunity that fits (trailing white space hangs),
    // else at the last character that fits; at least one character.
    std::uint32_t suggest_line_break(std::uint32_t start, double width) const;
    TextLine create_line(std::uint32_t start, std::uint32_t length) const;

private:
    std::shared_ptr<const AttrString> string_;
    bool rtl_ = false;
    // Per character: its UTF-16 offset, its advance (Pango units), whether
    // a line may break before it, must break before it, is white space or
    // starts a grapheme. One more entry for the end.
    std::vector<std::uint32_t> unit_of_char_;
    std::vector<int> advance_;
    std::vector<bool> line_break_, mandatory_, white_, cursor_;
};

}  // namespace tavik::preview::text_raster
