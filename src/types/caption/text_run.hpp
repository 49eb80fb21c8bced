#pragma once
// A styled stretch of a caption clip's plain text: a range in UTF-16 code
// units with the look that differs there from the clip's own style, its
// karaoke syllable and the vector drawing it stands for. Runs are resolved
// for one instant (karaoke progress), so a run list holds for that instant
// only.
//
// The compact text of a run list enters the frame cache's identity, so its
// bytes are fixed: keys in declaration order, optional values left out when
// absent, floats in single precision's shortest form ("48.0", "0.5").
//
//   json::to_text(runs);          // what is hashed
//   json::hash_text(hasher, runs); // the same bytes, streamed

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::types::caption {

enum class CaptionKaraokeMode : std::uint8_t {
    Step,     // \k: the whole syllable switches colour at its start
    Sweep,    // \kf, \K: the fill sweeps across over the syllable's duration
    Outline,  // \ko: the outline appears at its start
};

struct CaptionKaraoke {
    CaptionKaraokeMode mode = CaptionKaraokeMode::Step;
    float progress = 0;  // filled fraction at the projected instant, 0 to 1
    // The whole syllable, which may span several runs when its style changes.
    std::uint32_t word_start_utf16 = 0;
    std::uint32_t word_length_utf16 = 0;
    std::string secondary_color;  // not-yet-sung colour, CSS form
    friend bool operator==(const CaptionKaraoke&, const CaptionKaraoke&) = default;
};

struct CaptionAssDrawing {
    // The \p level as written, 1 to 2147483647: coordinates count in
    // 1/2^(scale-1) script pixels. Renderers clamp it before computing that
    // power; the record keeps what the text said.
    std::int32_t scale = 1;
    std::int32_t baseline_offset = 0;  // \pbo, in drawing units
    float play_res_x = 384;
    float play_res_y = 288;
    std::string drawing;  // the drawing commands exactly as written
    friend bool operator==(const CaptionAssDrawing&, const CaptionAssDrawing&) = default;
};

// Colours are CSS-style text ("#RRGGBB", "#RRGGBBAA" below full opacity).
// The first ten values are the complete resolved look of the range; an
// absent optional value means the clip's own value applies. Nothing is
// range-checked: producers clamp what they parse and renderers clamp again.
struct CaptionTextRun {
    std::uint32_t start_utf16 = 0;
    std::uint32_t length_utf16 = 0;
    std::string font_family;
    float font_size = 0;
    std::string font_color;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    float letter_spacing = 0;
    std::optional<float> scale_x;  // percent
    std::optional<float> scale_y;
    std::optional<float> angle;  // degrees in the text plane, counter-clockwise on screen (\frz)
    std::optional<float> rotation_x;
    std::optional<float> rotation_y;
    // Present exactly when a rotation about x or y is.
    std::optional<float> perspective_play_res_y;
    std::optional<float> shear_x;
    std::optional<float> shear_y;
    std::optional<std::string> outline_color;
    // Either one width for both axes or the two differing axis widths.
    std::optional<float> outline_width;
    std::optional<float> outline_width_x;
    std::optional<float> outline_width_y;
    std::optional<float> blur_radius;
    std::optional<std::uint8_t> edge_blur_passes;
    std::optional<std::string> shadow_color;
    std::optional<float> shadow_offset_x;
    std::optional<float> shadow_offset_y;
    std::optional<CaptionKaraoke> karaoke;
    // A drawing run covers exactly the one U+FFFC standing for it.
    std::optional<CaptionAssDrawing> ass_drawing;
    // Floats compare numerically: 0 equals -0, a NaN equals nothing.
    friend bool operator==(const CaptionTextRun&, const CaptionTextRun&) = default;
};

std::string_view debug_name(CaptionKaraokeMode mode);
std::string to_debug_string(const CaptionKaraoke& karaoke);
std::string to_debug_string(const CaptionAssDrawing& drawing);
std::string to_debug_string(const CaptionTextRun& run);
std::ostream& operator<<(std::ostream& os, const CaptionTextRun& run);

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::CaptionKaraokeMode>
    : tavik::json::Enum<tavik::types::caption::CaptionKaraokeMode, "CaptionKaraokeMode"> {
    using M = tavik::types::caption::CaptionKaraokeMode;
    static constexpr auto variants =
        names<M>({{M::Step, "step"}, {M::Sweep, "sweep"}, {M::Outline, "outline"}});
};

template <>
struct tavik::json::Codec<tavik::types::caption::CaptionKaraoke>
    : tavik::json::Record<tavik::types::caption::CaptionKaraoke, "CaptionKaraoke"> {
    using K = tavik::types::caption::CaptionKaraoke;
    static constexpr auto fields = std::tuple{
        field<"mode">(&K::mode),
        field<"progress">(&K::progress),
        field<"word_start_utf16">(&K::word_start_utf16),
        field<"word_length_utf16">(&K::word_length_utf16),
        field<"secondary_color">(&K::secondary_color),
    };
};

template <>
struct tavik::json::Codec<tavik::types::caption::CaptionAssDrawing>
    : tavik::json::Record<tavik::types::caption::CaptionAssDrawing, "CaptionAssDrawing"> {
    using D = tavik::types::caption::CaptionAssDrawing;
    static constexpr auto fields = std::tuple{
        field<"scale">(&D::scale),           field<"baseline_offset">(&D::baseline_offset),
        field<"play_res_x">(&D::play_res_x), field<"play_res_y">(&D::play_res_y),
        field<"drawing">(&D::drawing),
    };
};

template <>
struct tavik::json::Codec<tavik::types::caption::CaptionTextRun>
    : tavik::json::Record<tavik::types::caption::CaptionTextRun, "CaptionTextRun"> {
    using R = tavik::types::caption::CaptionTextRun;
    static constexpr auto fields = std::tuple{
        field<"start_utf16">(&R::start_utf16),
        field<"length_utf16">(&R::length_utf16),
        field<"font_family">(&R::font_family),
        field<"font_size">(&R::font_size),
        field<"font_color">(&R::font_color),
        field<"bold">(&R::bold),
        field<"italic">(&R::italic),
        field<"underline">(&R::underline),
        field<"strikeout">(&R::strikeout),
        field<"letter_spacing">(&R::letter_spacing),
        field<"scale_x">(&R::scale_x).with_default().skip_if_absent(),
        field<"scale_y">(&R::scale_y).with_default().skip_if_absent(),
        field<"angle">(&R::angle).with_default().skip_if_absent(),
        field<"rotation_x">(&R::rotation_x).with_default().skip_if_absent(),
        field<"rotation_y">(&R::rotation_y).with_default().skip_if_absent(),
        field<"perspective_play_res_y">(&R::perspective_play_res_y).with_default().skip_if_absent(),
        field<"shear_x">(&R::shear_x).with_default().skip_if_absent(),
        field<"shear_y">(&R::shear_y).with_default().skip_if_absent(),
        field<"outline_color">(&R::outline_color).with_default().skip_if_absent(),
        field<"outline_width">(&R::outline_width).with_default().skip_if_absent(),
        field<"outline_width_x">(&R::outline_width_x).with_default().skip_if_absent(),
        field<"outline_width_y">(&R::outline_width_y).with_default().skip_if_absent(),
        field<"blur_radius">(&R::blur_radius).with_default().skip_if_absent(),
        field<"edge_blur_passes">(&R::edge_blur_passes).with_default().skip_if_absent(),
        field<"shadow_color">(&R::shadow_color).with_default().skip_if_absent(),
        field<"shadow_offset_x">(&R::shadow_offset_x).with_default().skip_if_absent(),
        field<"shadow_offset_y">(&R::shadow_offset_y).with_default().skip_if_absent(),
        field<"karaoke">(&R::karaoke).with_default().skip_if_absent(),
        field<"ass_drawing">(&R::ass_drawing).with_default().skip_if_absent(),
    };
};

// Compiled once, in text_run.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionKaraoke);
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionAssDrawing);
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionTextRun);
