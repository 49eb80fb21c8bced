#pragma once
// The transform chrome of a clip being dragged on the program monitor (the
// dashed outline, handles, anchor and rotate handle, drawn in CSS pixels to
// match the page's own chrome) and the caption selection chrome (a dashed
// box with eight handles, projected like the caption itself).

#include <cstdint>
#include <optional>

#include "preview/gpu/blit_geometry.hpp"
#include "preview/gpu/blit_shader.hpp"
#include "preview/native_view_specs.hpp"
#include "preview/state_types.hpp"

namespace tavik::preview::gpu {

struct SpatialChromeUniforms {
    Vec4 corners01;      // corner 0 x, y, corner 1 x, y (CSS px from the monitor's top left)
    Vec4 corners23;
    Vec4 anchor_rotate;  // anchor x, y, rotate handle x, y
    Vec4 css_per_pixel;  // x, y
    Vec4 blue;
    Vec4 dark;
};
static_assert(sizeof(SpatialChromeUniforms) == 96);

// None when nothing is to be drawn: not four corners, a non-finite point,
// bounds without area or a target without pixels.
std::optional<SpatialChromeUniforms> spatial_chrome_uniforms(const DragChromeSpec& chrome, const PreviewBounds& bounds,
                                                             Size target, bool srgb_target);

// Straight colour and coverage at a drawable pixel position (top-left origin).
Rgba spatial_chrome_fragment(const SpatialChromeUniforms& u, float px, float py);

// Straight-alpha "over" of a chrome pass onto the target.
void draw_spatial_chrome(const SpatialChromeUniforms& u, BgraTarget target);

// The sRGB transfer function's decoding of one component.
float srgb_to_linear(float c);

}  // namespace tavik::preview::gpu
