// Debug text of the transition records.

#include "types/transition.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types {

std::string to_debug_string(TransitionType t) { return debug_enum(t); }
std::string to_debug_string(TransitionAlign a) { return debug_enum(a); }
std::string to_debug_string(TransitionDirection d) { return debug_enum(d); }
std::string to_debug_string(CrossfadeCurve c) { return debug_enum(c); }

std::string to_debug_string(const Transition& t) {
    return DebugStruct("Transition")
        .field("id", debug_uuid(t.id))
        .field("transition_type", to_debug_string(t.transition_type))
        .field("duration", to_debug_string(t.duration))
        .field("alignment", to_debug_string(t.alignment))
        .field("direction", to_debug_string(t.direction))
        .field("feather", to_debug_string(t.feather))
        .finish();
}

std::string to_debug_string(const AudioCrossfade& c) {
    return DebugStruct("AudioCrossfade")
        .field("duration", to_debug_string(c.duration))
        .field("curve", to_debug_string(c.curve))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const Transition& t) { return os << to_debug_string(t); }
std::ostream& operator<<(std::ostream& os, const AudioCrossfade& c) { return os << to_debug_string(c); }

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::Transition);
TAVIK_JSON_INSTANTIATE(tavik::types::AudioCrossfade);
