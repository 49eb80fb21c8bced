#pragma once
// Comparing coverage planes (one alpha byte per pixel, rows top first)
// of our bitmaps with libass frames: soft IoU and bounding-box edges.

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "support/libass_renderer.hpp"

namespace tavik::preview::text_raster::test_support {

using Plane = std::vector<std::uint8_t>;

// The alpha bytes of a cairo ARGB32 surface.
Plane alpha_plane(cairo_surface_t* surface);
// The alpha bytes of premultiplied BGRA pixels.
Plane alpha_plane(const std::vector<std::uint8_t>& bgra);

double alpha_sum(const Plane& plane);

// Pixels with coverage at least `min_coverage`; none when no pixel has.
std::optional<tavik::test::PixelBox> covered_box(const Plane& plane, int width, std::uint8_t min_coverage = 128);

// libass's shadow images, then its fill images, composited into one
// frame-sized coverage plane.
Plane libass_alpha(const tavik::test::AssFrame& frame);

// Σ min ÷ Σ max over the two planes; 1 when both are empty.
double soft_iou(const Plane& a, const Plane& b);

// IoU at least 0.9 and every edge of the covered boxes within 2 pixels.
void expect_same_coverage(const Plane& ours, const Plane& reference, int width, std::string_view label);

}  // namespace tavik::preview::text_raster::test_support
