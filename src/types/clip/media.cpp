#include "types/clip/media.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::clip {

std::string to_debug_string(const Clip& c) {
    return DebugStruct("Clip")
        .field("id", debug_uuid(c.id))
        .field("media_ref", debug_uuid(c.media_ref))
        .field("track_id", debug_uuid(c.track_id))
        .field("timeline_in", types::to_debug_string(c.timeline_in))
        .field("timeline_out", types::to_debug_string(c.timeline_out))
        .field("source_in", types::to_debug_string(c.source_in))
        .field("source_out", types::to_debug_string(c.source_out))
        .field("audio_source_in", types::to_debug_string(c.audio_source_in))
        .field("audio_source_out", types::to_debug_string(c.audio_source_out))
        .field("speed", types::to_debug_string(c.speed))
        .field("source_speed_points", types::to_debug_string(c.source_speed_points))
        .field("reverse", debug_bool(c.reverse))
        .field("opacity", types::to_debug_string(c.opacity))
        .field("spatial", types::to_debug_string(c.spatial))
        .field("audio_volume", types::to_debug_string(c.audio_volume))
        .field("audio_muted", debug_bool(c.audio_muted))
        .field("is_enabled", debug_bool(c.is_enabled))
        .field("linked_clip_id", debug_option(c.linked_clip_id, debug_uuid))
        .field("is_linked", debug_bool(c.is_linked))
        .field("transition_in", types::to_debug_string(c.transition_in))
        .field("transition_out", types::to_debug_string(c.transition_out))
        .field("audio_crossfade_in", types::to_debug_string(c.audio_crossfade_in))
        .field("audio_crossfade_out", types::to_debug_string(c.audio_crossfade_out))
        .field("masks", types::to_debug_string(c.masks))
        .field("color_ops", types::to_debug_string(c.color_ops))
        .field("effects", types::to_debug_string(c.effects))
        .field("audio_effects", types::to_debug_string(c.audio_effects))
        .field("blend_mode", debug_name(c.blend_mode))
        .field("freeze_frame", types::to_debug_string(c.freeze_frame))
        .field("label_color", debug_option(c.label_color, debug_quoted))
        .field("group_id", debug_option(c.group_id, debug_uuid))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const Clip& clip) { return os << to_debug_string(clip); }

}  // namespace tavik::types::clip

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::clip::Clip);
