// The caption style a descriptor carries for a cue or a legacy caption
// clip, quantised like every other descriptor value.

#include <algorithm>

#include "preview/descriptor/frame_descriptor.hpp"
#include "preview/descriptor/quantize.hpp"
#include "types/caption/cue.hpp"
#include "types/caption/document.hpp"
#include "types/caption/render_style.hpp"
#include "types/caption/style.hpp"

namespace tavik::preview::descriptor {

ResolvedCaptionStyle ResolvedCaptionStyle::resolve(const types::caption::CaptionDocument& document,
                                                   const types::caption::CaptionCue& cue) {
    const types::caption::CaptionStyle* chosen = nullptr;
    if (!document.styles.empty()) {
        if (cue.style_id) {
            const auto named = std::ranges::find(document.styles, *cue.style_id, &types::caption::CaptionStyle::id);
            if (named != document.styles.end()) chosen = &*named;
        }
        if (chosen == nullptr) chosen = &document.styles.front();
    }
    const types::caption::CaptionRenderStyle render = types::caption::resolve_caption_render_style(
        chosen, cue.style_override ? &*cue.style_override : nullptr);

    ResolvedCaptionStyle out;
    out.style_id = chosen != nullptr ? std::optional<utils::Uuid>(chosen->id) : cue.style_id;
    out.font_family = render.font_family;
    out.font_size_px = render.font_size;
    out.primary_color = render.primary_color;
    out.outline_color = render.outline_color;
    out.back_color = render.back_color;
    out.bold = render.bold;
    out.italic = render.italic;
    out.underline = render.underline;
    out.strikeout = render.strikeout;
    out.scale_x_q = quantize<std::int32_t>(double(render.scale_x) * 100);
    out.scale_y_q = quantize<std::int32_t>(double(render.scale_y) * 100);
    out.spacing_mpx = quantize<std::int32_t>(double(render.spacing) * 1000);
    out.angle_mdeg = quantize<std::int32_t>(double(render.angle) * 1000);
    out.outline_mpx = quantize<std::int32_t>(double(render.outline) * 1000);
    out.shadow_mpx = quantize<std::int32_t>(double(render.shadow) * 1000);
    out.border_style = render.border_style;
    out.alignment = render.alignment;
    out.margin_l = cue.margin_l.value_or(render.margin_l);
    out.margin_r = cue.margin_r.value_or(render.margin_r);
    out.margin_v = cue.margin_v.value_or(render.margin_v);
    return out;
}

ResolvedCaptionStyle ResolvedCaptionStyle::placeholder_for_legacy(const types::clip::CaptionClip& clip) {
    ResolvedCaptionStyle out;
    out.style_id = clip.style_id;
    out.font_family = clip.font_family;
    out.font_size_px = clip.font_size;
    out.primary_color = clip.font_color;
    out.bold = clip.bold;
    out.italic = clip.italic;
    out.underline = clip.underline;
    out.strikeout = clip.strikeout;
    out.scale_x_q = quantize<std::int32_t>(double(clip.typography_transform.scale_x) * 100);
    out.scale_y_q = quantize<std::int32_t>(double(clip.typography_transform.scale_y) * 100);
    out.spacing_mpx = quantize<std::int32_t>(double(clip.typography_transform.spacing) * 1000);
    out.angle_mdeg = quantize<std::int32_t>(double(clip.typography_transform.angle) * 1000);
    out.border_style = types::caption::BorderStyle::OutlineDropShadow;
    out.alignment = types::caption::AssAlignment::BottomCenter;
    return out;
}

}  // namespace tavik::preview::descriptor
