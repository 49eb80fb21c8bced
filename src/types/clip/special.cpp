#include "types/clip/special.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::clip {

namespace {

// The members all three kinds open with.
template <class C>
DebugStruct debug_head(std::string_view name, const C& c) {
    DebugStruct d(name);
    d.field("id", debug_uuid(c.id))
        .field("track_id", debug_uuid(c.track_id))
        .field("timeline_in", types::to_debug_string(c.timeline_in))
        .field("timeline_out", types::to_debug_string(c.timeline_out));
    return d;
}

// The members all three kinds close with.
template <class C>
std::string debug_tail(DebugStruct& d, const C& c) {
    return d.field("blend_mode", debug_name(c.blend_mode))
        .field("label_color", debug_option(c.label_color, debug_quoted))
        .field("group_id", debug_option(c.group_id, debug_uuid))
        .finish();
}

}  // namespace

std::string to_debug_string(const NestedClip& c) {
    DebugStruct d = debug_head("NestedClip", c);
    d.field("sequence_ref", debug_uuid(c.sequence_ref))
        .field("opacity", types::to_debug_string(c.opacity))
        .field("spatial", types::to_debug_string(c.spatial))
        .field("color_ops", types::to_debug_string(c.color_ops))
        .field("effects", types::to_debug_string(c.effects));
    return debug_tail(d, c);
}

std::string to_debug_string(const ColorMatteClip& c) {
    DebugStruct d = debug_head("ColorMatteClip", c);
    d.field("color", debug_quoted(c.color))
        .field("opacity", types::to_debug_string(c.opacity))
        .field("spatial", types::to_debug_string(c.spatial));
    return debug_tail(d, c);
}

std::string to_debug_string(const AdjustmentLayerClip& c) {
    DebugStruct d = debug_head("AdjustmentLayerClip", c);
    d.field("opacity", types::to_debug_string(c.opacity))
        .field("color_ops", types::to_debug_string(c.color_ops))
        .field("effects", types::to_debug_string(c.effects));
    return debug_tail(d, c);
}

std::ostream& operator<<(std::ostream& os, const NestedClip& clip) {
    return os << to_debug_string(clip);
}
std::ostream& operator<<(std::ostream& os, const ColorMatteClip& clip) {
    return os << to_debug_string(clip);
}
std::ostream& operator<<(std::ostream& os, const AdjustmentLayerClip& clip) {
    return os << to_debug_string(clip);
}

}  // namespace tavik::types::clip

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::clip::NestedClip);
TAVIK_JSON_INSTANTIATE(tavik::types::clip::ColorMatteClip);
TAVIK_JSON_INSTANTIATE(tavik::types::clip::AdjustmentLayerClip);
