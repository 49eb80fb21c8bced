#include "types/track.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types {

std::string to_debug_string(const Track& t) {
    return DebugStruct("Track")
        .field("id", debug_uuid(t.id))
        .field("name", debug_quoted(t.name))
        .field("track_type", debug_name(t.track_type))
        .field("clips", to_debug_string(t.clips))
        .field("is_locked", debug_bool(t.is_locked))
        .field("is_muted", debug_bool(t.is_muted))
        .field("is_visible", debug_bool(t.is_visible))
        .field("height", to_debug_string(t.height))
        .field("height_override", to_debug_string(t.height_override))
        .field("color", debug_option(t.color, debug_quoted))
        .field("volume", to_debug_string(t.volume))
        .field("pan", to_debug_string(t.pan))
        .field("is_solo", debug_bool(t.is_solo))
        .field("automation_mode", debug_name(t.automation_mode))
        .field("sync_locked", debug_option(t.sync_locked, debug_bool))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const Track& track) {
    return os << to_debug_string(track);
}

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::Track);
