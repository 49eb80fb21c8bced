#include "types/caption/text_run.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::caption {

std::string_view debug_name(CaptionKaraokeMode mode) {
    switch (mode) {
        case CaptionKaraokeMode::Step: return "Step";
        case CaptionKaraokeMode::Sweep: return "Sweep";
        case CaptionKaraokeMode::Outline: return "Outline";
    }
    return "<unknown>";
}

std::string to_debug_string(const CaptionKaraoke& k) {
    return DebugStruct("CaptionKaraoke")
        .field("mode", debug_name(k.mode))
        .field("progress", debug_f32(k.progress))
        .field("word_start_utf16", std::to_string(k.word_start_utf16))
        .field("word_length_utf16", std::to_string(k.word_length_utf16))
        .field("secondary_color", debug_quoted(k.secondary_color))
        .finish();
}

std::string to_debug_string(const CaptionAssDrawing& d) {
    return DebugStruct("CaptionAssDrawing")
        .field("scale", std::to_string(d.scale))
        .field("baseline_offset", std::to_string(d.baseline_offset))
        .field("play_res_x", debug_f32(d.play_res_x))
        .field("play_res_y", debug_f32(d.play_res_y))
        .field("drawing", debug_quoted(d.drawing))
        .finish();
}

std::string to_debug_string(const CaptionTextRun& r) {
    const auto f32 = [](float v) { return debug_f32(v); };
    const auto text = [](const std::string& v) { return debug_quoted(v); };
    return DebugStruct("CaptionTextRun")
        .field("start_utf16", std::to_string(r.start_utf16))
        .field("length_utf16", std::to_string(r.length_utf16))
        .field("font_family", debug_quoted(r.font_family))
        .field("font_size", debug_f32(r.font_size))
        .field("font_color", debug_quoted(r.font_color))
        .field("bold", debug_bool(r.bold))
        .field("italic", debug_bool(r.italic))
        .field("underline", debug_bool(r.underline))
        .field("strikeout", debug_bool(r.strikeout))
        .field("letter_spacing", debug_f32(r.letter_spacing))
        .field("scale_x", debug_option(r.scale_x, f32))
        .field("scale_y", debug_option(r.scale_y, f32))
        .field("angle", debug_option(r.angle, f32))
        .field("rotation_x", debug_option(r.rotation_x, f32))
        .field("rotation_y", debug_option(r.rotation_y, f32))
        .field("perspective_play_res_y", debug_option(r.perspective_play_res_y, f32))
        .field("shear_x", debug_option(r.shear_x, f32))
        .field("shear_y", debug_option(r.shear_y, f32))
        .field("outline_color", debug_option(r.outline_color, text))
        .field("outline_width", debug_option(r.outline_width, f32))
        .field("outline_width_x", debug_option(r.outline_width_x, f32))
        .field("outline_width_y", debug_option(r.outline_width_y, f32))
        .field("blur_radius", debug_option(r.blur_radius, f32))
        .field("edge_blur_passes",
               debug_option(r.edge_blur_passes, [](std::uint8_t v) { return std::to_string(v); }))
        .field("shadow_color", debug_option(r.shadow_color, text))
        .field("shadow_offset_x", debug_option(r.shadow_offset_x, f32))
        .field("shadow_offset_y", debug_option(r.shadow_offset_y, f32))
        .field("karaoke",
               debug_option(r.karaoke, [](const CaptionKaraoke& k) { return to_debug_string(k); }))
        .field("ass_drawing",
               debug_option(r.ass_drawing,
                            [](const CaptionAssDrawing& d) { return to_debug_string(d); }))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CaptionTextRun& run) {
    return os << to_debug_string(run);
}

}  // namespace tavik::types::caption

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionKaraoke);
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionAssDrawing);
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CaptionTextRun);
