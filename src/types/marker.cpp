#include "types/marker.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types {

std::string to_debug_string(const Marker& m) {
    return DebugStruct("Marker")
        .field("id", debug_uuid(m.id))
        .field("time_secs", to_debug_string(m.time_secs))
        .field("name", debug_quoted(m.name))
        .field("color", debug_quoted(m.color))
        .field("comment", debug_option(m.comment, debug_quoted))
        .field("duration_secs", to_debug_string(m.duration_secs))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const Marker& marker) {
    return os << to_debug_string(marker);
}

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::Marker);
