#include "types/caption/projection_fade.hpp"

#include <cctype>

#include "types/clip/caption_clip.hpp"

namespace tavik::types::caption::projection_fade {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool all_hex(std::string_view digits) {
    for (char c : digits) {
        if (hex_value(c) < 0) return false;
    }
    return true;
}

}  // namespace

void fade_color(std::string& color, std::uint32_t alpha) {
    if ((color.size() != 7 && color.size() != 9) || color[0] != '#' || !all_hex(std::string_view(color).substr(1))) {
        return;
    }
    const std::uint32_t opacity =
        color.size() == 9 ? static_cast<std::uint32_t>(hex_value(color[7]) * 16 + hex_value(color[8])) : 255;
    const std::uint32_t t = 255 - opacity;
    // Unsigned on purpose: the combination is defined for every alpha.
    const std::uint32_t f = alpha + t - (alpha * t + 127) / 255;
    color.resize(7);
    if ((f & 0xFF) != 0) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        const std::uint32_t out = ~f & 0xFF;
        color += kDigits[out >> 4];
        color += kDigits[out & 0xF];
    }
}

void apply_ass_fade(clip::CaptionClip& clip, std::int32_t alpha) {
    if (alpha <= 0) return;
    const auto a = static_cast<std::uint32_t>(alpha);
    fade_color(clip.font_color, a);
    for (CaptionTextRun& run : clip.text_runs) {
        fade_color(run.font_color, a);
        if (run.outline_color) fade_color(*run.outline_color, a);
        if (run.shadow_color) fade_color(*run.shadow_color, a);
        if (run.karaoke) fade_color(run.karaoke->secondary_color, a);
    }
    if (clip.stroke) fade_color(clip.stroke->color, a);
    for (clip::TextStroke& stroke : clip.extra_strokes) fade_color(stroke.color, a);
    if (clip.shadow) fade_color(clip.shadow->color, a);
    if (clip.background) fade_color(clip.background->color, a);
}

}  // namespace tavik::types::caption::projection_fade
