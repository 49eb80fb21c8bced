#include "types/caption/projection_decorations.hpp"

#include <cmath>

#include "types/caption/caption_color.hpp"
#include "types/caption/render_style.hpp"

namespace tavik::types::caption::projection_decorations {
namespace {

float non_negative(float v) { return std::isnan(v) || v < 0 ? 0.0f : v; }

// Single precision throughout, constants included, so offsets match the
// renderer's bit for bit.
constexpr float kSqrt2 = 1.4142135f;
constexpr float kRadiansPerDegree = 0.017453292f;

}  // namespace

ProjectionDecorations decorations_for(const CaptionRenderStyle& render_style) {
    ProjectionDecorations out;
    const float outline = non_negative(render_style.outline);
    const float shadow = non_negative(render_style.shadow);
    if (render_style.border_style == BorderStyle::OpaqueBox) {
        out.background = clip::TextBackground{ass_hex_to_rgba(render_style.back_color), outline,
                                              non_negative(render_style.box_radius)};
    } else {
        if (outline > 0) {
            out.stroke = clip::TextStroke{ass_hex_to_rgba(render_style.outline_color), outline,
                                          clip::StrokePosition::Outer};
        }
        for (const clip::TextStroke& extra : render_style.extra_outlines) {
            if (extra.width > 0) {
                out.extra_strokes.push_back(
                    clip::TextStroke{ass_hex_to_rgba(extra.color), extra.width, clip::StrokePosition::Outer});
            }
        }
    }
    if (shadow > 0) {
        float offset_x = shadow;
        float offset_y = shadow;
        if (render_style.shadow_angle) {
            const float d = shadow * kSqrt2;
            const float radians = *render_style.shadow_angle * kRadiansPerDegree;
            offset_x = d * std::sin(radians);
            offset_y = -(d * std::cos(radians));
        }
        out.shadow = clip::TextShadow{ass_hex_to_rgba(render_style.back_color), offset_x, offset_y, 0};
    }
    return out;
}

}  // namespace tavik::types::caption::projection_decorations
