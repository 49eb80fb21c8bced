#pragma once
// The compare present: two pre-composited frames of one sequence side by
// side with a movable vertical split and a white divider.

#include <cstdint>

#include "preview/gpu/blit_shader.hpp"

namespace tavik::preview::gpu {

struct CompareUniforms {
    float offset_x = 0, offset_y = 0, scale_x = 1, scale_y = 1;  // view UV → content UV
    float split_x = 0.5f;          // across the visible picture, 0..1
    float inv_target_width = 0;    // 1 / surface width
    float divider_half_px = 1;     // in multiples of inv_target_width
    float pad0 = 0;
    Rgba outside_color{35 / 255.0f, 35 / 255.0f, 35 / 255.0f, 1};
};

static_assert(sizeof(CompareUniforms) == 48);

// The block of a compare present: the frame (content) letterboxed into the
// target, then the viewer's zoom about the pan-shifted centre; the split
// clamped to 0..1; a 1-pixel half divider; the pasteboard grey outside.
CompareUniforms compare_uniforms(std::uint32_t content_width, std::uint32_t content_height,
                                 std::uint32_t target_width, std::uint32_t target_height, float zoom, float pan_x,
                                 float pan_y, float split);

Rgba compare_fragment(const CompareUniforms& u, const BgraView& left, const BgraView& right, float tu, float tv);

// Every pixel of the target.
void draw_compare(const CompareUniforms& u, const BgraView& left, const BgraView& right, BgraTarget target);

}  // namespace tavik::preview::gpu
