#include "types/clip/text_clip.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::clip {

std::string to_debug_string(const TextClip& c) {
    return DebugStruct("TextClip")
        .field("id", debug_uuid(c.id))
        .field("track_id", debug_uuid(c.track_id))
        .field("timeline_in", types::to_debug_string(c.timeline_in))
        .field("timeline_out", types::to_debug_string(c.timeline_out))
        .field("content", debug_quoted(c.content))
        .field("font_family", debug_quoted(c.font_family))
        .field("font_size", std::to_string(c.font_size))
        .field("font_color", debug_quoted(c.font_color))
        .field("bold", debug_bool(c.bold))
        .field("italic", debug_bool(c.italic))
        .field("underline", debug_bool(c.underline))
        .field("strikeout", debug_bool(c.strikeout))
        .field("line_height", debug_f32(c.line_height))
        .field("letter_spacing", debug_f32(c.letter_spacing))
        .field("font_weight",
               debug_option(c.font_weight, [](std::uint16_t w) { return std::to_string(w); }))
        .field("text_align", debug_name(c.text_align))
        .field("position", types::to_debug_string(c.position))
        .field("opacity", types::to_debug_string(c.opacity))
        .field("scale", types::to_debug_string(c.scale))
        .field("rotation", types::to_debug_string(c.rotation))
        .field("stroke", types::to_debug_string(c.stroke))
        .field("extra_strokes", types::to_debug_string(c.extra_strokes))
        .field("shadow", types::to_debug_string(c.shadow))
        .field("background", types::to_debug_string(c.background))
        .field("motion", types::to_debug_string(c.motion))
        .field("layers", types::to_debug_string(c.layers))
        .field("responsive_pins", types::to_debug_string(c.responsive_pins))
        .field("group_id", debug_option(c.group_id, debug_uuid))
        .field("box_width", types::to_debug_string(c.box_width))
        .field("box_height", types::to_debug_string(c.box_height))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const TextClip& clip) {
    return os << to_debug_string(clip);
}

}  // namespace tavik::types::clip

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::clip::TextClip);
