#include "preview/text_raster/attr.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <glib.h>

#include "preview/text_raster/ass_drawing_metrics.hpp"
#include "preview/text_raster/run_delegate.hpp"

namespace tavik::preview::text_raster {

namespace {

constexpr double kLetterSpacingEpsilon = 1.1920929e-7;

std::uint32_t clamp_run_index(std::size_t i) {
    return std::uint32_t(std::min<std::size_t>(i, std::size_t(INT32_MAX)));
}

double stroke_width_of(const std::optional<TextStrokeSpec>& stroke) {
    if (!stroke || stroke->position == StrokePosition::Outer) return 0;
    return stroke->width;
}

}  // namespace

void apply_stroke_attrs(AttrString& string, Utf16Range range, const Rgba& color, double width, double font_size) {
    // Percent of the font size, negative for fill and stroke; a zero size
    // gives no stroke rather than a division by zero.
    const double percent = font_size != 0 && std::isfinite(width / font_size) ? width / font_size * -100.0 : 0.0;
    string.set_stroke(range, {color, percent});
}

TextFont run_font(const TextRunSpec& run, bool transformed) {
    const double sx = transformed ? run.scale_x / 100.0 : 1.0;
    const double sy = transformed ? run.scale_y / 100.0 : 1.0;
    return build_ct_font_with_scale(run.font_family, run.bold, run.italic, run.font_size, sx, sy);
}

StringResult build_attr_string_with_content(std::string_view text, std::uint32_t utf16_offset,
                                            const ActiveTextLayer& layer, const TextFont& font, const Rgba& color) {
    // Text that is not UTF-8 cannot become a string.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
        return std::unexpected(MetalPreviewError::text_rasterization("CFMutableAttributedString"));
    }
    auto string = std::make_shared<AttrString>(std::string(text));
    const std::uint32_t length = string->length();
    const Utf16Range all = string->whole();
    string->set_font(all, font);
    string->set_foreground(all, color);
    if (layer.stroke) {
        apply_stroke_attrs(*string, all, layer.stroke->color, stroke_width_of(layer.stroke), layer.font_size);
    }
    if (layer.underline) string->set_underline(all, true);
    // Without runs the painters draw the strike bar themselves.
    if (layer.strikeout && !layer.runs.empty()) string->set_strikethrough(all, true);
    if (std::fabs(layer.letter_spacing) > kLetterSpacingEpsilon) string->set_kerning(all, layer.letter_spacing);

    const std::uint32_t slice_end = saturating_end(utf16_offset, length);
    for (std::size_t i = 0; i < layer.runs.size(); ++i) {
        const TextRunSpec& run = layer.runs[i];
        const std::uint32_t a = std::max(run.start_utf16, utf16_offset);
        const std::uint32_t b = std::min(saturating_end(run.start_utf16, run.length_utf16), slice_end);
        if (b <= a) continue;
        const Utf16Range range{a - utf16_offset, b - utf16_offset};
        string->set_font(range, run_font(run, layer.transformed));
        string->set_foreground(range, run.fill_color);
        string->set_underline(range, run.underline);
        string->set_strikethrough(range, run.strikeout);
        string->set_kerning(range, run.letter_spacing);
        string->set_run_boundary(range, std::int32_t(clamp_run_index(i)));
        if (auto box = drawing_placement(run, layer.frame_width, layer.frame_height)) {
            auto delegate = drawing_run_delegate(box->ascent, box->descent, box->width);
            if (!delegate) return std::unexpected(delegate.error());
            string->set_delegate(range, *delegate);
            string->set_kerning(range, 0);
        }
        const Rgba outline_color = run.outline ? run.outline->color : Rgba{0, 0, 0, 0};
        double outline_width = stroke_width_of(run.outline);
        if (run.karaoke) {
            if (run.karaoke->progress < 1) string->set_foreground(range, color_or_white(run.karaoke->secondary_color));
            if (run.karaoke->progress <= 0 && run.karaoke->mode == types::caption::CaptionKaraokeMode::Outline) {
                outline_width = 0;
            }
        }
        apply_stroke_attrs(*string, range, outline_color, outline_width, run.font_size);
    }
    return string;
}

StringResult build_overlay_attr_string(std::string_view text, std::uint32_t utf16_offset,
                                       const ActiveTextLayer& layer, const TextFont& font, const Rgba& color,
                                       std::uint32_t word_start_utf16, std::uint32_t word_length_utf16) {
    auto built = build_attr_string_with_content(text, utf16_offset, layer, font, color);
    if (!built) return built;
    AttrString& string = **built;
    const Utf16Range all = string.whole();
    string.set_foreground(all, {0, 0, 0, 0});
    string.set_stroke(all, {{0, 0, 0, 0}, 0});
    const std::uint32_t slice_end = saturating_end(utf16_offset, string.length());
    const std::uint32_t word_end = saturating_end(word_start_utf16, word_length_utf16);
    for (const TextRunSpec& run : layer.runs) {
        if (!run.karaoke || run.karaoke->mode != types::caption::CaptionKaraokeMode::Sweep ||
            run.karaoke->word_start_utf16 != word_start_utf16 ||
            run.karaoke->word_length_utf16 != word_length_utf16) {
            continue;
        }
        const std::uint32_t a = std::max({run.start_utf16, utf16_offset, word_start_utf16});
        const std::uint32_t b = std::min({saturating_end(run.start_utf16, run.length_utf16), slice_end, word_end});
        if (b <= a) continue;
        string.set_foreground({a - utf16_offset, b - utf16_offset}, run.fill_color);
    }
    return built;
}

}  // namespace tavik::preview::text_raster

namespace tavik::preview::text_raster {

TextFont layer_font(const ActiveTextLayer& layer) {
    const double sx = layer.transformed ? layer.scale_x / 100.0 : 1.0;
    const double sy = layer.transformed ? layer.scale_y / 100.0 : 1.0;
    return build_ct_font_with_scale(layer.font_family, layer.bold, layer.italic, layer.font_size, sx, sy);
}

}  // namespace tavik::preview::text_raster
