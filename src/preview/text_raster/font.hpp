#pragma once
// Text fonts: a fontconfig match for a family, weight and slant, kept as
// the Pango description of exactly the face that matched. Bold and italic
// are given only when the match really is such a face: nothing is
// emboldened or slanted here (the painters shear italics themselves), and a
// family fontconfig does not know falls back to its default family.
//
//   TextFont font = build_ct_font_with_scale("Helvetica", true, false, 40, 1, 1);
//   font.family;  // "Liberation Sans" under an alias, font.bold true

#include <cstdint>
#include <memory>
#include <string>

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontMap PangoFontMap;

namespace tavik::preview::text_raster {

struct TextFont {
    std::string family;  // the family of the face that matched
    std::string file;    // its font file and face index
    int face_index = 0;
    bool bold = false;    // the face is a bold face
    bool italic = false;  // the face is an italic or oblique face
    double size = 12;     // em size in pixels
    double scale_x = 1;   // glyph scale factors (advances and outlines)
    double scale_y = 1;
    // Owned description of this face, size and scale, for Pango attributes.
    std::shared_ptr<PangoFontDescription> description;
};

// The face of `family` with the bold and italic traits when it has such a
// face, else its plain face; sized `size` pixels and scaled by the factors
// (1 and 1: no scaling).
TextFont build_ct_font_with_scale(const std::string& family, bool bold, bool italic, double size, double scale_x,
                                  double scale_y);

// The Pango font map of the calling thread (Pango's maps are not shared
// between threads), with the rasteriser's glyph scaling, and a context on
// it with unhinted metrics and unrounded glyph positions, so that widths
// are the fonts' own. The context is new for each call (owned by the caller).
PangoFontMap* thread_font_map();
PangoContext* new_text_context();

}  // namespace tavik::preview::text_raster
