#include "types/caption/style.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::caption {

CaptionStyle default_caption(std::string name) {
    CaptionStyle s;
    s.id = utils::Uuid::v4();
    s.name = std::move(name);
    s.font_family = "Arial";
    s.font_size = 48;
    s.primary_color = "#FFFFFFFF";
    s.secondary_color = "#FFFFFFFF";
    s.outline_color = "#FF000000";
    s.back_color = "#80000000";
    s.scale_x = 100;
    s.scale_y = 100;
    s.border_style = BorderStyle::OutlineDropShadow;
    s.outline = 2;
    s.shadow = 0;
    s.alignment = AssAlignment::BottomCenter;
    s.margin_l = 10;
    s.margin_r = 10;
    s.margin_v = 10;
    s.encoding = 1;
    return s;
}

std::string to_debug_string(const CaptionStyle& s) {
    std::string outlines = "[";
    for (std::size_t i = 0; i < s.extra_outlines.size(); ++i) {
        if (i > 0) outlines += ", ";
        outlines += clip::to_debug_string(s.extra_outlines[i]);
    }
    outlines += "]";
    return DebugStruct("CaptionStyle")
        .field("id", debug_uuid(s.id))
        .field("name", debug_quoted(s.name))
        .field("font_family", debug_quoted(s.font_family))
        .field("font_size", std::to_string(s.font_size))
        .field("primary_color", debug_quoted(s.primary_color))
        .field("secondary_color", debug_quoted(s.secondary_color))
        .field("outline_color", debug_quoted(s.outline_color))
        .field("back_color", debug_quoted(s.back_color))
        .field("bold", debug_bool(s.bold))
        .field("italic", debug_bool(s.italic))
        .field("underline", debug_bool(s.underline))
        .field("strikeout", debug_bool(s.strikeout))
        .field("scale_x", debug_f32(s.scale_x))
        .field("scale_y", debug_f32(s.scale_y))
        .field("spacing", debug_f32(s.spacing))
        .field("angle", debug_f32(s.angle))
        .field("border_style", debug_name(s.border_style))
        .field("outline", debug_f32(s.outline))
        .field("shadow", debug_f32(s.shadow))
        .field("alignment", debug_name(s.alignment))
        .field("margin_l", std::to_string(s.margin_l))
        .field("margin_r", std::to_string(s.margin_r))
        .field("margin_v", std::to_string(s.margin_v))
        .field("encoding", std::to_string(s.encoding))
        .field("extra_outlines", outlines)
        .field("box_radius", debug_f32(s.box_radius))
        .field("shadow_angle", debug_option(s.shadow_angle, debug_f32))
        .field("motion", s.motion ? "Some(" + clip::to_debug_string(*s.motion) + ")" : "None")
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CaptionStyle& style) {
    return os << to_debug_string(style);
}

}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionStyle);
