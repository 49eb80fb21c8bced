#include "types/caption/cue.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::caption {

CaptionCue CaptionCue::create(Time start, Time end, std::string text) {
    CaptionCue cue;
    cue.id = utils::Uuid::v4();
    cue.start = start;
    cue.end = end;
    cue.text = std::move(text);
    return cue;
}

bool starts_before(const CaptionCue& a, const CaptionCue& b) {
    return a.start.to_seconds() < b.start.to_seconds();
}

bool starts_before(const CaptionCue& a, std::int32_t a_z_index, const CaptionCue& b,
                   std::int32_t b_z_index) {
    const double a_start = a.start.to_seconds();
    const double b_start = b.start.to_seconds();
    if (a_start != b_start) return a_start < b_start;
    return a_z_index < b_z_index;
}

std::string to_debug_string(const CaptionCue& c) {
    const auto text = [](const std::string& v) { return debug_quoted(v); };
    const auto integer = [](std::int32_t v) { return std::to_string(v); };
    const auto real = [](double v) { return types::to_debug_string(v); };
    return DebugStruct("CaptionCue")
        .field("id", debug_uuid(c.id))
        .field("start", to_debug_string(c.start))
        .field("end", to_debug_string(c.end))
        .field("text", debug_quoted(c.text))
        .field("style_id", debug_option(c.style_id, debug_uuid))
        .field("is_dialogue", debug_bool(c.is_dialogue))
        .field("effect", debug_option(c.effect, text))
        .field("margin_l", debug_option(c.margin_l, integer))
        .field("margin_r", debug_option(c.margin_r, integer))
        .field("margin_v", debug_option(c.margin_v, integer))
        .field("margin_l_exact", debug_option(c.margin_l_exact, real))
        .field("margin_v_exact", debug_option(c.margin_v_exact, real))
        .field("box_width", debug_option(c.box_width, real))
        .field("box_height", debug_option(c.box_height, real))
        .field("name", debug_option(c.name, text))
        .field("source_cue_id", debug_option(c.source_cue_id, text))
        .field("region_id", debug_option(c.region_id, text))
        .field("anchor", to_debug_string(c.anchor))
        .field("style_override",
               debug_option(c.style_override,
                            [](const CueStyleOverride& o) { return to_debug_string(o); }))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CaptionCue& cue) {
    return os << to_debug_string(cue);
}

}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionCue);
