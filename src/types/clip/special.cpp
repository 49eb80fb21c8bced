#include "types/clip/special.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::clip {

std::string to_debug_string(const NestedClip& c) {
    return DebugStruct("NestedClip")
        .field("id", debug_uuid(c.id))
        .field("track_id", debug_uuid(c.track_id))
        .field("timeline_in", types::to_debug_string(c.timeline_in))
        .field("timeline_out", types::to_debug_string(c.timeline_out))
        .field("sequence_ref", debug_uuid(c.sequence_ref))
        .field("opacity", types::to_debug_string(c.opacity))
        .field("spatial", types::to_debug_string(c.spatial))
        .field("color_ops", types::to_debug_string(c.color_ops))
        .field("effects", types::to_debug_string(c.effects))
        .field("blend_mode", debug_name(c.blend_mode))
        .field("label_color", debug_option(c.label_color, debug_quoted))
        .field("group_id", debug_option(c.group_id, debug_uuid))
        .finish();
}

std::string to_debug_string(const ColorMatteClip& c) {
    return DebugStruct("ColorMatteClip")
        .field("id", debug_uuid(c.id))
        .field("track_id", debug_uuid(c.track_id))
        .field("timeline_in", types::to_debug_string(c.timeline_in))
        .field("timeline_out", types::to_debug_string(c.timeline_out))
        .field("color", debug_quoted(c.color))
        .field("opacity", types::to_debug_string(c.opacity))
        .field("spatial", types::to_debug_string(c.spatial))
        .field("blend_mode", debug_name(c.blend_mode))
        .field("label_color", debug_option(c.label_color, debug_quoted))
        .field("group_id", debug_option(c.group_id, debug_uuid))
        .finish();
}

std::string to_debug_string(const AdjustmentLayerClip& c) {
    return DebugStruct("AdjustmentLayerClip")
        .field("id", debug_uuid(c.id))
        .field("track_id", debug_uuid(c.track_id))
        .field("timeline_in", types::to_debug_string(c.timeline_in))
        .field("timeline_out", types::to_debug_string(c.timeline_out))
        .field("opacity", types::to_debug_string(c.opacity))
        .field("color_ops", types::to_debug_string(c.color_ops))
        .field("effects", types::to_debug_string(c.effects))
        .field("blend_mode", debug_name(c.blend_mode))
        .field("label_color", debug_option(c.label_color, debug_quoted))
        .field("group_id", debug_option(c.group_id, debug_uuid))
        .finish();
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
