#include "types/caption/cue_anchor.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::caption {

std::string to_debug_string(const CueAnchor& anchor) {
    const auto* linked = std::get_if<cue_anchor::LinkedToClip>(&anchor);
    if (linked == nullptr) return "Absolute";
    return DebugStruct("LinkedToClip")
        .field("clip_id", debug_uuid(linked->clip_id))
        .field("offset_in", to_debug_string(linked->offset_in))
        .field("offset_out", to_debug_string(linked->offset_out))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CueAnchor& anchor) {
    return os << to_debug_string(anchor);
}

}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::cue_anchor::Absolute);
TAVIK_JSON_INSTANTIATE(tavik::types::caption::cue_anchor::LinkedToClip);
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CueAnchor);
