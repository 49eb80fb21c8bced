#pragma once
// The transform chrome of a clip being dragged on the program monitor (the
// dashed outline, handles, anchor and rotate handle, drawn in CSS pixels to
// match the page's own chrome) and the caption selection chrome (a dashed
// box with eight handles, projected like the caption itself).

#include <cstdint>
#include <optional>

#include "preview/gpu/blit_geometry.hpp"
#include "preview/gpu/blit_shader.hpp"
#include "preview/caption_selection_chrome.hpp"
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

struct CaptionChromeUniforms {
    float offset_x = 0, offset_y = 0, scale_x = 1, scale_y = 1;
    float box_left = 0, box_top = 0, box_right = 0, box_bottom = 0;  // content UV
    float line_half_x = 0, line_half_y = 0, handle_half_x = 0, handle_half_y = 0;
    float visible = 0, dash_x = 0, dash_y = 0, pad2 = 0;
    float rotation_rad = 0, content_aspect = 1, anchor_x = 0, anchor_y = 0;
    float rotation_x_rad = 0, rotation_y_rad = 0, camera_distance_y = 0, pad3 = 0;
};
static_assert(sizeof(CaptionChromeUniforms) == 96);

// None while the selection is hidden. `source` is the presented frame's size.
std::optional<CaptionChromeUniforms> caption_chrome_uniforms(const CaptionSelectionChrome& chrome, Size source,
                                                             Size target, Viewer viewer);

// Opaque white on the dashed border and the eight handles, else transparent.
Rgba caption_chrome_fragment(const CaptionChromeUniforms& u, float tu, float tv);

void draw_caption_chrome(const CaptionChromeUniforms& u, BgraTarget target);

// The sRGB transfer function's decoding of one component.
float srgb_to_linear(float c);

}  // namespace tavik::preview::gpu
