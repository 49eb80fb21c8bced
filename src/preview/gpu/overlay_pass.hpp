#pragma once
// The program overlay pass: the HTML engine's frame for the same timeline
// time (premultiplied BGRA at sequence resolution) drawn over the video,
// placed by the letterbox, the viewer zoom and pan and the layer's offset.

#include <cstdint>
#include <optional>

#include "preview/gpu/blit_geometry.hpp"
#include "preview/gpu/blit_shader.hpp"

namespace tavik::preview::gpu {

struct OverlayUniforms {
    float offset_x = 0, offset_y = 0, scale_x = 1, scale_y = 1;
    friend bool operator==(const OverlayUniforms&, const OverlayUniforms&) = default;
};

static_assert(sizeof(OverlayUniforms) == 16);

// None when the layer would not show (a zoom of 0 or less).
std::optional<OverlayUniforms> overlay_uniforms(Size sequence, Size target, Viewer viewer, float layer_offset_x,
                                                float layer_offset_y);

// Transparent outside the layer, so clamped edge texels never smear over the pasteboard.
Rgba overlay_fragment(const OverlayUniforms& u, const BgraView& layer, float tu, float tv);

// Premultiplied "over" of the layer onto the target's existing pixels.
void draw_overlay(const OverlayUniforms& u, const BgraView& layer, BgraTarget target);

}  // namespace tavik::preview::gpu
