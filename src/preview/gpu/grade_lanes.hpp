#pragma once
// The blit's colour lanes (the absolute grade and the delta lane) on eight
// pixels at once, one channel per vector. The grade is a chain of powers,
// table lookups and HSL round trips per pixel; side by side, independent
// pixels keep the arithmetic units busy where one pixel's chain would wait
// on each step. The single-pixel forms in blit_shader run through here too,
// so a pixel is graded the same wherever it is drawn.

#include <span>

#include "preview/gpu/blit_uniforms.hpp"

namespace tavik::preview::gpu {

inline constexpr int kGradeLanes = 8;

// Red, green and blue of eight pixels; alpha passes the lanes unchanged.
struct GradePixels {
    float r[kGradeLanes] = {};
    float g[kGradeLanes] = {};
    float b[kGradeLanes] = {};
};

// Which build of the lanes runs: four-lane SSE2 everywhere, eight-lane
// AVX2 with FMA where the processor has both. They agree to a few parts in
// a million (the fused build rounds once where the other rounds twice).
enum class GradeIsa { Portable, Avx2 };
bool grade_isa_available(GradeIsa isa);
GradeIsa best_grade_isa();

// In place; `lut` is the grade's 16 rows of 256 curve values.
void absolute_grade_lanes(const BlitUniforms& u, std::span<const float> lut, GradePixels& pixels,
                          GradeIsa isa = best_grade_isa());

// The delta lane's values that do not vary per pixel, worked out once per blit.
struct DeltaLaneConstants {
    float gain = 1, brightness = 0, contrast = 1, saturation = 1;
    float gains[3] = {1, 1, 1};  // temperature and tint, normalised to keep luma
};
DeltaLaneConstants delta_lane_constants(const BlitUniforms& u);
void delta_lane_lanes(const BlitUniforms& u, const DeltaLaneConstants& k, GradePixels& pixels,
                      GradeIsa isa = best_grade_isa());

}  // namespace tavik::preview::gpu
