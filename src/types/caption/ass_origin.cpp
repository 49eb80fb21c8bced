#include "types/caption/ass_origin.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::caption {

std::string to_debug_string(const CaptionAssOrigin& o) {
    return DebugStruct("CaptionAssOrigin")
        .field("x", debug_f32(o.x))
        .field("y", debug_f32(o.y))
        .field("play_res_x", debug_f32(o.play_res_x))
        .field("play_res_y", debug_f32(o.play_res_y))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CaptionAssOrigin& origin) {
    return os << to_debug_string(origin);
}

}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionAssOrigin);
