#include "types/caption/render_style.hpp"

#include "types/caption/style.hpp"
#include "types/caption/style_override.hpp"

namespace tavik::types::caption {

CaptionRenderStyle CaptionRenderStyle::from_style(const CaptionStyle& s) {
    return CaptionRenderStyle{
        .font_family = s.font_family,
        .font_size = s.font_size,
        .primary_color = s.primary_color,
        .secondary_color = s.secondary_color,
        .outline_color = s.outline_color,
        .back_color = s.back_color,
        .bold = s.bold,
        .italic = s.italic,
        .underline = s.underline,
        .strikeout = s.strikeout,
        .scale_x = s.scale_x,
        .scale_y = s.scale_y,
        .spacing = s.spacing,
        .angle = s.angle,
        .border_style = s.border_style,
        .outline = s.outline,
        .shadow = s.shadow,
        .alignment = s.alignment,
        .margin_l = s.margin_l,
        .margin_r = s.margin_r,
        .margin_v = s.margin_v,
        .extra_outlines = s.extra_outlines,
        .box_radius = s.box_radius,
        .shadow_angle = s.shadow_angle,
        .motion = s.motion,
    };
}

CaptionRenderStyle resolve_caption_render_style(const CaptionStyle* style,
                                                const CueStyleOverride* style_override) {
    CaptionRenderStyle resolved =
        style ? CaptionRenderStyle::from_style(*style) : CaptionRenderStyle{};
    if (style_override) apply_override(resolved, *style_override);
    return resolved;
}

}  // namespace tavik::types::caption
