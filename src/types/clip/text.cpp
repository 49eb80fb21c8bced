#include "types/clip/text.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::clip {

std::string_view debug_name(StrokePosition position) {
    switch (position) {
        case StrokePosition::Inner: return "Inner";
        case StrokePosition::Center: return "Center";
        case StrokePosition::Outer: return "Outer";
    }
    return "?";
}

std::string_view debug_name(TextAlign align) {
    switch (align) {
        case TextAlign::Center: return "Center";
        case TextAlign::Left: return "Left";
        case TextAlign::Right: return "Right";
    }
    return "?";
}

std::string to_debug_string(const TextStroke& s) {
    return DebugStruct("TextStroke")
        .field("color", debug_quoted(s.color))
        .field("width", types::to_debug_string(s.width))
        .field("position", debug_name(s.position))
        .finish();
}

std::string to_debug_string(const TextShadow& s) {
    return DebugStruct("TextShadow")
        .field("color", debug_quoted(s.color))
        .field("offset_x", types::to_debug_string(s.offset_x))
        .field("offset_y", types::to_debug_string(s.offset_y))
        .field("blur", types::to_debug_string(s.blur))
        .finish();
}

std::string to_debug_string(const TextBackground& b) {
    return DebugStruct("TextBackground")
        .field("color", debug_quoted(b.color))
        .field("padding", types::to_debug_string(b.padding))
        .field("corner_radius", types::to_debug_string(b.corner_radius))
        .finish();
}

std::string to_debug_string(const TextStyle& s) {
    return DebugStruct("TextStyle")
        .field("id", debug_uuid(s.id))
        .field("name", debug_quoted(s.name))
        .field("font_family", debug_quoted(s.font_family))
        .field("font_size", std::to_string(s.font_size))
        .field("font_color", debug_quoted(s.font_color))
        .field("bold", debug_bool(s.bold))
        .field("italic", debug_bool(s.italic))
        .field("text_align", debug_name(s.text_align))
        .field("stroke", types::to_debug_string(s.stroke))
        .field("shadow", types::to_debug_string(s.shadow))
        .field("background", types::to_debug_string(s.background))
        .finish();
}

std::ostream& operator<<(std::ostream& os, StrokePosition position) {
    return os << debug_name(position);
}
std::ostream& operator<<(std::ostream& os, TextAlign align) { return os << debug_name(align); }
std::ostream& operator<<(std::ostream& os, const TextStroke& stroke) {
    return os << to_debug_string(stroke);
}
std::ostream& operator<<(std::ostream& os, const TextShadow& shadow) {
    return os << to_debug_string(shadow);
}
std::ostream& operator<<(std::ostream& os, const TextBackground& background) {
    return os << to_debug_string(background);
}
std::ostream& operator<<(std::ostream& os, const TextStyle& style) {
    return os << to_debug_string(style);
}

}  // namespace tavik::types::clip

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::clip::TextStroke);
TAVIK_JSON_INSTANTIATE(tavik::types::clip::TextShadow);
TAVIK_JSON_INSTANTIATE(tavik::types::clip::TextBackground);
TAVIK_JSON_INSTANTIATE(tavik::types::clip::TextStyle);
