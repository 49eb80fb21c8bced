#include "types/caption/inline/style/run_style.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "types/caption/caption_color.hpp"

namespace tavik::types::caption::inline_tags::style {

RunStyle RunStyle::from_render_style(const CaptionRenderStyle& render) {
    RunStyle s;
    s.font_family = render.font_family;
    s.font_size = static_cast<float>(render.font_size);
    s.primary_color = ass_hex_to_rgba(render.primary_color);
    s.secondary_color = ass_hex_to_rgba(render.secondary_color);
    s.bold = render.bold;
    s.italic = render.italic;
    s.underline = render.underline;
    s.strikeout = render.strikeout;
    s.letter_spacing = render.spacing;
    s.scale_x = render.scale_x;
    s.scale_y = render.scale_y;
    s.angle = render.angle;
    s.outline_color = ass_hex_to_rgba(render.outline_color);
    // A NaN outline fails the comparison and gives 0.
    const float outline = render.outline > 0 ? render.outline : 0.0F;
    s.outline_width_x = outline;
    s.outline_width_y = outline;
    s.back_color = ass_hex_to_rgba(render.back_color);
    s.shadow_offset_x = render.shadow;
    s.shadow_offset_y = render.shadow;
    return s;
}

CaptionTextRun RunStyle::into_run(const RunStyle& reference, std::uint32_t start,
                                  std::uint32_t length, std::optional<CaptionKaraoke> karaoke) && {
    CaptionTextRun run;
    run.start_utf16 = start;
    run.length_utf16 = length;
    run.font_family = std::move(font_family);
    run.font_size = font_size;
    run.font_color = std::move(primary_color);
    run.bold = bold;
    run.italic = italic;
    run.underline = underline;
    run.strikeout = strikeout;
    run.letter_spacing = letter_spacing;

    const auto transform = [](float value, float ref, bool named) -> std::optional<float> {
        if (named || value != ref) return value;
        return std::nullopt;
    };
    run.scale_x = transform(scale_x, reference.scale_x, scale_x_explicit);
    run.scale_y = transform(scale_y, reference.scale_y, scale_y_explicit);
    run.angle = transform(angle, reference.angle, angle_explicit);
    run.rotation_x = transform(rotation_x, reference.rotation_x, rotation_x_explicit);
    run.rotation_y = transform(rotation_y, reference.rotation_y, rotation_y_explicit);
    run.shear_x = transform(shear_x, reference.shear_x, shear_x_explicit);
    run.shear_y = transform(shear_y, reference.shear_y, shear_y_explicit);

    const float x = outline_width_x;
    const float y = outline_width_y;
    const float bx = reference.outline_width_x;
    const float by = reference.outline_width_y;
    if (outline_color != reference.outline_color || x != bx || y != by) {
        run.outline_color = std::move(outline_color);
    }
    if (x == y && x != bx && y != by) run.outline_width = x;
    if (x != y && x != bx) run.outline_width_x = x;
    if (x != y && y != by) run.outline_width_y = y;

    if (blur_radius != reference.blur_radius) run.blur_radius = blur_radius;
    if (edge_blur_passes != reference.edge_blur_passes) run.edge_blur_passes = edge_blur_passes;

    if (back_color != reference.back_color || shadow_offset_x != reference.shadow_offset_x ||
        shadow_offset_y != reference.shadow_offset_y) {
        run.shadow_color = std::move(back_color);
    }
    if (shadow_offset_x != reference.shadow_offset_x) run.shadow_offset_x = shadow_offset_x;
    if (shadow_offset_y != reference.shadow_offset_y) run.shadow_offset_y = shadow_offset_y;

    run.karaoke = std::move(karaoke);
    return run;
}

}  // namespace tavik::types::caption::inline_tags::style
