#pragma once
// One named caption style, in the sense of an ASS V4+ `Style:` line, plus
// the editor's own extra outlines, box radius, shadow direction and text
// animation. Colours are style colour text #AABBGGRR (opacity first, then
// blue, green, red) and are kept exactly as given.
//
//   CaptionStyle s = default_caption("Default");
//   json::to_text(s);   // the 24 ASS-backed keys only; the four extras are
//                       // written when they differ from their empty values

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "types/caption/alignment.hpp"
#include "types/clip/text.hpp"
#include "types/clip/text_motion.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::caption {

struct CaptionStyle {
    utils::Uuid id;
    std::string name;
    std::string font_family;
    std::uint32_t font_size = 0;
    std::string primary_color;
    std::string secondary_color;
    std::string outline_color;
    std::string back_color;  // the shadow, or the box fill of the opaque box
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    float scale_x = 100;  // percent
    float scale_y = 100;
    float spacing = 0;
    float angle = 0;  // degrees
    BorderStyle border_style = BorderStyle::OutlineDropShadow;
    float outline = 0;
    float shadow = 0;
    AssAlignment alignment = AssAlignment::BottomCenter;
    std::int32_t margin_l = 0;
    std::int32_t margin_r = 0;
    std::int32_t margin_v = 0;
    std::uint32_t encoding = 0;  // font character set number
    std::vector<clip::TextStroke> extra_outlines;
    float box_radius = 0;
    std::optional<float> shadow_angle;  // absent: down and to the right
    std::optional<clip::TextMotion> motion;
    // Floats compare numerically, so 0 equals -0.
    friend bool operator==(const CaptionStyle&, const CaptionStyle&) = default;
};

// Arial 48, white on a half-transparent black shadow, outlined, bottom
// centre, margins 10, with a fresh id.
CaptionStyle default_caption(std::string name);

std::string to_debug_string(const CaptionStyle& style);
std::ostream& operator<<(std::ostream& os, const CaptionStyle& style);

namespace detail {
inline bool no_extra_outlines(const std::vector<clip::TextStroke>& list) { return list.empty(); }
// -0 too: a square box is written the same however it was made.
inline bool is_zero_box_radius(const float& radius) { return radius == 0.0F; }
}  // namespace detail

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::CaptionStyle>
    : tavik::json::Record<tavik::types::caption::CaptionStyle, "CaptionStyle"> {
    using S = tavik::types::caption::CaptionStyle;
    static constexpr auto fields = std::tuple{
        field<"id">(&S::id),
        field<"name">(&S::name),
        field<"font_family">(&S::font_family),
        field<"font_size">(&S::font_size),
        field<"primary_color">(&S::primary_color),
        field<"secondary_color">(&S::secondary_color),
        field<"outline_color">(&S::outline_color),
        field<"back_color">(&S::back_color),
        field<"bold">(&S::bold),
        field<"italic">(&S::italic),
        field<"underline">(&S::underline),
        field<"strikeout">(&S::strikeout),
        field<"scale_x">(&S::scale_x),
        field<"scale_y">(&S::scale_y),
        field<"spacing">(&S::spacing),
        field<"angle">(&S::angle),
        field<"border_style">(&S::border_style),
        field<"outline">(&S::outline),
        field<"shadow">(&S::shadow),
        field<"alignment">(&S::alignment),
        field<"margin_l">(&S::margin_l),
        field<"margin_r">(&S::margin_r),
        field<"margin_v">(&S::margin_v),
        field<"encoding">(&S::encoding),
        field<"extra_outlines">(&S::extra_outlines)
            .with_default()
            .skip_if(&tavik::types::caption::detail::no_extra_outlines),
        field<"box_radius">(&S::box_radius)
            .with_default()
            .skip_if(&tavik::types::caption::detail::is_zero_box_radius),
        field<"shadow_angle">(&S::shadow_angle).with_default().skip_if_absent(),
        field<"motion">(&S::motion).with_default().skip_if_absent(),
    };
};

// Compiled once, in style.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionStyle);
