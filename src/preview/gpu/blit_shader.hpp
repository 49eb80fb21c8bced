#pragma once
// The blit's fragment stage on the CPU: for one target pixel, the source
// texel through letterbox, viewer zoom and pan and the clip's transform,
// then the interactive effects, the colour lane and the region mask. Where
// the stages copy the settled 8-bit filters (posterize, tint) they share
// their formulas, so the interactive picture and the settled frame agree.
//
//   draw_blit(pack_blit(inputs).uniforms, bindings, target);

#include <cstdint>
#include <span>

#include "preview/gpu/blit_uniforms.hpp"

namespace tavik::preview::gpu {

// Effect kind codes in the first component of an effect's first row.
inline constexpr float kEffectMosaic = 1;
inline constexpr float kEffectPosterize = 2;
inline constexpr float kEffectTint = 3;
inline constexpr float kEffectGaussianBlur = 7;

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Premultiplied BGRA, 8 bits a channel, rows top first, no padding.
struct BgraView {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct BgraTarget {
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What the fragment stage reads besides its uniforms. A missing mask
// stands for the neutral 1 × 1 plane of 1.0.
struct BlitBindings {
    BgraView source;
    std::span<const float> grade_lut;  // 16 rows of 256, or empty when no grade is bound
    std::span<const float> mask;       // coverage per source pixel
    std::uint32_t mask_width = 1;
    std::uint32_t mask_height = 1;
};

// Clamp-to-edge bilinear filtering of the source at UV.
Rgba sample_source(const BgraView& source, float u, float v);

// The colour of the target pixel at UV (0, 0 top left).
Rgba blit_fragment(const BlitUniforms& u, const BlitBindings& b, float target_u, float target_v);

// Stages of the fragment, for callers that already hold a sampled colour.
Rgba apply_color_effects(const BlitUniforms& u, const BgraView& source, float su, float sv, Rgba sampled);
Rgba delta_lane(const BlitUniforms& u, Rgba c);
Rgba absolute_grade(const BlitUniforms& u, std::span<const float> lut, Rgba c);

// Every pixel of `rows` [first, last) of the target, sampled at pixel centres.
void draw_blit_rows(const BlitUniforms& u, const BlitBindings& b, BgraTarget target, std::uint32_t first,
                    std::uint32_t last);
// The whole target, in row bands on the preview's worker pool.
void draw_blit(const BlitUniforms& u, const BlitBindings& b, BgraTarget target);

// A float channel as the target stores it (round to nearest).
std::uint8_t to_unorm8(float c);

}  // namespace tavik::preview::gpu
