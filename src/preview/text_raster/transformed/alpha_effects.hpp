#pragma once
// Integer-exact operations on coverage planes (one alpha byte per pixel,
// rows top first): the box blurs that approximate a Gaussian, the ASS edge
// blur, dilation into outlines, shifting into shadows, and compositing a
// plane in one colour onto a premultiplied BGRA canvas.
//
//   auto plane = alpha_from_bgra(run_pixels);
//   apply_blurs(plane, w, h, /*edge blur passes*/ 0, /*radius*/ 2.0f);  // boxes 1, 1, 2
//   composite_color_bgra(canvas, plane, {1, 0, 0, 1});

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "utils/hex_color.hpp"

namespace tavik::preview::text_raster::transformed {

using Plane = std::vector<std::uint8_t>;

// The pixels [x0, x1) × [y0, y1) of a plane or bitmap.
struct PlaneBox {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Byte 3 (alpha) of every 4-byte pixel.
Plane alpha_from_bgra(std::span<const std::uint8_t> bgra);

// The three box radii whose passes approximate a Gaussian of deviation
// `radius` (capped at 100); all 0 when the radius is not above 0.
std::array<std::uint32_t, 3> gaussian_box_radii(float radius);

// The Gaussian of `radius` as three box blurs, then `passes` radius-1 box
// blurs (the ASS edge blur), in place.
void apply_blurs(Plane& plane, std::uint32_t width, std::uint32_t height, std::uint8_t passes, float radius);

// A box blur of radius `r` along the rows, then the columns; r = 0 copies.
Plane box_blur(const Plane& plane, std::uint32_t width, std::uint32_t height, std::uint32_t r);

// dst[i] = sum of src over [i − r, i + r] ÷ (2r + 1), truncating. Values
// outside the line count as 0, so edges darken.
void moving_average(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t r);

// dst[j] = the largest src[k] for |k − j| ≤ r inside the line, in one pass.
void sliding_max(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t r);

// The plane dilated by `rx` along every row, then `ry` along every column.
Plane dilate(const Plane& plane, std::uint32_t width, std::uint32_t height, std::uint32_t rx, std::uint32_t ry);

// The plane moved by (dx, dy) pixels, positive dy down the rows; what leaves
// the plane is lost and what enters is 0.
Plane shifted(const Plane& plane, std::uint32_t width, std::uint32_t height, std::int64_t dx, std::int64_t dy);

// A drop shadow of the coverage: shifted by the offset rounded half away
// from zero (positive y down the rows), blurred as a Gaussian of σ = blur ÷ 2.
Plane cast_shadow(const Plane& coverage, std::uint32_t width, std::uint32_t height, float offset_x,
                  float offset_y, float blur);

// The part of a shifted, blurred plane that can hold anything: the coverage
// at every `step`-th byte of `values` (a width × height plane, or the alpha
// bytes of a bitmap), nonzero only inside `drawn`, moved by (dx, dy), then
// apply_blurs(passes, radius). `plane` is box-sized and equals the same
// pixels of the whole-plane result; the rest of that result is 0.
struct ShadowWindow {
    PlaneBox box;
    Plane plane;
};
ShadowWindow shadow_window(const std::uint8_t* values, std::size_t step, std::uint32_t width,
                           std::uint32_t height, const PlaneBox& drawn, std::int64_t dx, std::int64_t dy,
                           std::uint8_t passes, float radius);

// cast_shadow of a premultiplied BGRA bitmap's alpha composited onto
// `canvas` (the same size) in `colour`, working only where the shadow can
// reach; `drawn_box` holds every drawn pixel (nonzero_box).
void cast_shadow_onto(std::span<std::uint8_t> canvas, std::span<const std::uint8_t> drawn, std::uint32_t width,
                      std::uint32_t height, const PlaneBox& drawn_box, float offset_x, float offset_y, float blur,
                      const utils::color::Rgba& colour);

// Premultiplied source-over of `colour` (straight, clamped to 0..1) at each
// pixel's coverage.
void composite_color_bgra(std::span<std::uint8_t> canvas, std::span<const std::uint8_t> coverage,
                          const utils::color::Rgba& colour);
// The same onto the pixels of `box` of a canvas `canvas_width` wide, from a
// box-sized coverage plane.
void composite_color_bgra_at(std::span<std::uint8_t> canvas, std::uint32_t canvas_width, const PlaneBox& box,
                             std::span<const std::uint8_t> coverage, const utils::color::Rgba& colour);

// The smallest box holding every pixel of a premultiplied BGRA bitmap whose
// alpha is not 0 (nothing else can be drawn there); empty when none is.
PlaneBox nonzero_box(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height);

}  // namespace tavik::preview::text_raster::transformed
