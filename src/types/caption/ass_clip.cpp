#include "types/caption/ass_clip.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::caption {

std::string to_debug_string(const CaptionAssClipShape& shape) {
    if (const auto* r = std::get_if<ClipRect>(&shape)) {
        return DebugStruct("Rect")
            .field("inverse", debug_bool(r->inverse))
            .field("x0", debug_f32(r->x0))
            .field("y0", debug_f32(r->y0))
            .field("x1", debug_f32(r->x1))
            .field("y1", debug_f32(r->y1))
            .finish();
    }
    const auto& d = std::get<ClipDrawing>(shape);
    return DebugStruct("Drawing")
        .field("inverse", debug_bool(d.inverse))
        .field("scale", std::to_string(d.scale))
        .field("drawing", debug_quoted(d.drawing))
        .finish();
}

std::string to_debug_string(const CaptionAssClip& clip) {
    std::string shapes = "[";
    for (std::size_t i = 0; i < clip.shapes.size(); ++i) {
        shapes += (i ? ", " : "") + to_debug_string(clip.shapes[i]);
    }
    shapes += "]";
    return DebugStruct("CaptionAssClip")
        .field("play_res_x", debug_f32(clip.play_res_x))
        .field("play_res_y", debug_f32(clip.play_res_y))
        .field("shapes", shapes)
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CaptionAssClip& clip) {
    return os << to_debug_string(clip);
}
}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::ClipRect);
TAVIK_JSON_INSTANTIATE(tavik::types::caption::ClipDrawing);
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionAssClipShape);
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionAssClip);
