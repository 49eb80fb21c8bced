#include "preview/text_raster/font.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace tavik::preview::text_raster {

namespace {

// Glyph scale travels inside the description's variation text under an
// axis tag no font has, and the font map's substitute hook turns it into
// the pattern's matrix (which Pango applies to HarfBuzz's scale and to
// cairo's font matrix): per-run anisotropic scaling, as the fonts' own
// advances, in one layout.
constexpr const char* kScaleTag = "tvks";

// Zero or non-finite factors make singular font matrices that cairo
// refuses; the smallest factor drawn is this.
constexpr double kMinScale = 1.0 / 1024;
constexpr double kMaxScale = 1024;

double usable_scale(double factor) {
    if (!std::isfinite(factor)) return 1;
    const double magnitude = std::clamp(std::fabs(factor), kMinScale, kMaxScale);
    return factor < 0 ? -magnitude : magnitude;
}

void apply_scale_tag(FcPattern* pattern, gpointer /*data*/) {
    FcChar8* variations = nullptr;
    if (FcPatternGetString(pattern, FC_FONT_VARIATIONS, 0, &variations) != FcResultMatch) return;
    double sx = 1, sy = 1;
    char tag[8] = {};
    if (std::sscanf(reinterpret_cast<const char*>(variations), "%4s=%lf:%lf", tag, &sx, &sy) != 3 ||
        std::strcmp(tag, kScaleTag) != 0) {
        return;
    }
    FcPatternDel(pattern, FC_FONT_VARIATIONS);
    FcMatrix matrix;
    FcMatrixInit(&matrix);
    matrix.xx = sx;
    matrix.yy = sy;
    FcPatternAddMatrix(pattern, FC_MATRIX, &matrix);
}

struct FontMapHolder {
    PangoFontMap* map = nullptr;
    FontMapHolder() {
        map = pango_cairo_font_map_new();
        if (PANGO_IS_FC_FONT_MAP(map)) {
            pango_fc_font_map_set_default_substitute(PANGO_FC_FONT_MAP(map), &apply_scale_tag, nullptr, nullptr);
        }
    }
    ~FontMapHolder() {
        if (map != nullptr) g_object_unref(map);
    }
    FontMapHolder(const FontMapHolder&) = delete;
    FontMapHolder& operator=(const FontMapHolder&) = delete;
};

struct PatternDone {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDone>;

std::string string_of(const FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr) return {};
    return reinterpret_cast<const char*>(value);
}

int int_of(const FcPattern* pattern, const char* object, int fallback) {
    int value = fallback;
    if (FcPatternGetInteger(pattern, object, 0, &value) != FcResultMatch) return fallback;
    return value;
}

struct Match {
    std::string family;
    std::string file;
    int index = 0;
    bool bold = false;
    bool italic = false;
};

Match fontconfig_match(const std::string& family, bool bold, bool italic) {
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern matched(FcFontMatch(nullptr, pattern.get(), &result));
    Match out;
    if (!matched) return out;
    out.family = string_of(matched.get(), FC_FAMILY);
    out.file = string_of(matched.get(), FC_FILE);
    out.index = int_of(matched.get(), FC_INDEX, 0);
    // The face's own weight and slant, not what was asked: fontconfig's
    // synthetic rules mark emboldening separately and change neither.
    out.bold = int_of(matched.get(), FC_WEIGHT, FC_WEIGHT_REGULAR) >= FC_WEIGHT_DEMIBOLD;
    out.italic = int_of(matched.get(), FC_SLANT, FC_SLANT_ROMAN) >= FC_SLANT_ITALIC;
    return out;
}

// Matching is the costliest step of building a font and every layer asks
// for the same few faces again, so each thread remembers its answers, as
// its font map remembers its fonts, for as long as the configuration they
// came from stays current.
struct MatchKey {
    std::string family;
    bool bold = false;
    bool italic = false;
    friend bool operator==(const MatchKey&, const MatchKey&) = default;
};

Match match_face(const std::string& family, bool bold, bool italic) {
    struct Memo {
        FcConfig* config = nullptr;
        std::vector<std::pair<MatchKey, Match>> answers;
    };
    thread_local Memo memo;
    FcConfig* current = FcConfigGetCurrent();
    if (current != memo.config) {
        memo.config = current;
        memo.answers.clear();
    }
    MatchKey key{family, bold, italic};
    for (const auto& [asked, answer] : memo.answers) {
        if (asked == key) return answer;
    }
    Match answer = fontconfig_match(family, bold, italic);
    // A handful of faces is the usual; a layer naming many families should
    // not grow the memo without end.
    if (memo.answers.size() >= 64) memo.answers.erase(memo.answers.begin());
    memo.answers.emplace_back(std::move(key), answer);
    return answer;
}

}  // namespace

PangoFontMap* thread_font_map() {
    thread_local FontMapHolder holder;
    return holder.map;
}

PangoContext* new_text_context() {
    PangoContext* context = pango_font_map_create_context(thread_font_map());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    return context;
}

TextFont build_ct_font_with_scale(const std::string& family, bool bold, bool italic, double size, double scale_x,
                                  double scale_y) {
    // The traits are asked together, as one face: when the family has no
    // face with all of them, the plain face is kept.
    const bool wants_traits = bold || italic;
    Match face = match_face(family, bold, italic);
    if (wants_traits && (face.bold != bold || face.italic != italic)) face = match_face(family, false, false);

    TextFont font;
    font.family = face.family.empty() ? family : face.family;
    font.file = face.file;
    font.face_index = face.index;
    font.bold = wants_traits && face.bold == bold && face.italic == italic && bold;
    font.italic = wants_traits && face.bold == bold && face.italic == italic && italic;
    // A size that is not a positive number means the default, 12.
    font.size = std::isfinite(size) && size > 0 ? size : 12;
    const bool scaled = !(scale_x == 1 && scale_y == 1);
    font.scale_x = scaled ? usable_scale(scale_x) : 1;
    font.scale_y = scaled ? usable_scale(scale_y) : 1;

    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.family.c_str());
    pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // Pango sizes are integers in 1/1024 px; the largest it holds is far
    // beyond any drawable size (callers refuse those first).
    const double units = std::min(font.size * PANGO_SCALE, double(1 << 30));
    pango_font_description_set_absolute_size(description, units);
    if (scaled) {
        char variations[64];
        std::snprintf(variations, sizeof variations, "%s=%.17g:%.17g", kScaleTag, font.scale_x, font.scale_y);
        pango_font_description_set_variations(description, variations);
    }
    font.description = std::shared_ptr<PangoFontDescription>(description, &pango_font_description_free);
    return font;
}

}  // namespace tavik::preview::text_raster
