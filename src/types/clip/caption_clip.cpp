#include "types/clip/caption_clip.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::clip {

std::string_view debug_name(CaptionWrapStyle style) {
    switch (style) {
        case CaptionWrapStyle::Smart: return "Smart";
        case CaptionWrapStyle::EndOfLine: return "EndOfLine";
        case CaptionWrapStyle::NoWrap: return "NoWrap";
        case CaptionWrapStyle::SmartWide: return "SmartWide";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& os, CaptionWrapStyle style) {
    return os << debug_name(style);
}

std::string to_debug_string(const CaptionTypographyTransform& t) {
    return DebugStruct("CaptionTypographyTransform")
        .field("scale_x", debug_f32(t.scale_x))
        .field("scale_y", debug_f32(t.scale_y))
        .field("spacing", debug_f32(t.spacing))
        .field("angle", debug_f32(t.angle))
        .finish();
}

std::string to_debug_string(const CaptionClip& c) {
    return DebugStruct("CaptionClip")
        .field("id", debug_uuid(c.id))
        .field("track_id", debug_uuid(c.track_id))
        .field("timeline_in", types::to_debug_string(c.timeline_in))
        .field("timeline_out", types::to_debug_string(c.timeline_out))
        .field("content", debug_quoted(c.content))
        .field("text_runs", types::to_debug_string(c.text_runs))
        .field("style_id", debug_option(c.style_id, debug_uuid))
        .field("font_family", debug_quoted(c.font_family))
        .field("font_size", std::to_string(c.font_size))
        .field("font_color", debug_quoted(c.font_color))
        .field("bold", debug_bool(c.bold))
        .field("italic", debug_bool(c.italic))
        .field("underline", debug_bool(c.underline))
        .field("strikeout", debug_bool(c.strikeout))
        .field("typography_transform", to_debug_string(c.typography_transform))
        .field("text_align", debug_name(c.text_align))
        .field("wrap_style", debug_name(c.wrap_style))
        .field("wrap_width_percent", types::to_debug_string(c.wrap_width_percent))
        .field("ass_clip", types::to_debug_string(c.ass_clip))
        .field("ass_origin", types::to_debug_string(c.ass_origin))
        .field("vertical_anchor", debug_f32(c.vertical_anchor))
        .field("stroke", types::to_debug_string(c.stroke))
        .field("extra_strokes", types::to_debug_string(c.extra_strokes))
        .field("shadow", types::to_debug_string(c.shadow))
        .field("background", types::to_debug_string(c.background))
        .field("motion", types::to_debug_string(c.motion))
        .field("position", types::to_debug_string(c.position))
        .field("group_id", debug_option(c.group_id, debug_uuid))
        .field("box_width", types::to_debug_string(c.box_width))
        .field("box_height", types::to_debug_string(c.box_height))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CaptionTypographyTransform& transform) {
    return os << to_debug_string(transform);
}
std::ostream& operator<<(std::ostream& os, const CaptionClip& clip) {
    return os << to_debug_string(clip);
}

}  // namespace tavik::types::clip

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::clip::CaptionTypographyTransform);
TAVIK_JSON_INSTANTIATE(tavik::types::clip::CaptionClip);
