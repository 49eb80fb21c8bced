#include "src/preview/text_raster/coverage_compare.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tavik::preview::text_raster::test_support {

Plane alpha_plane(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    Plane plane(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) plane[std::size_t(y) * w + x] = data[std::ptrdiff_t(y) * stride + x * 4 + 3];
    }
    return plane;
}

Plane alpha_plane(const std::vector<std::uint8_t>& bgra) {
    Plane plane(bgra.size() / 4);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = bgra[i * 4 + 3];
    return plane;
}

double alpha_sum(const Plane& plane) {
    double sum = 0;
    for (auto v : plane) sum += v;
    return sum;
}

std::optional<tavik::test::PixelBox> covered_box(const Plane& plane, int width, std::uint8_t min_coverage) {
    std::optional<tavik::test::PixelBox> box;
    for (std::size_t i = 0; i < plane.size(); ++i) {
        if (plane[i] < min_coverage) continue;
        const int x = int(i % std::size_t(width));
        const int y = int(i / std::size_t(width));
        if (!box) {
            box = tavik::test::PixelBox{x, y, x + 1, y + 1};
            continue;
        }
        box->x0 = std::min(box->x0, x);
        box->y0 = std::min(box->y0, y);
        box->x1 = std::max(box->x1, x + 1);
        box->y1 = std::max(box->y1, y + 1);
    }
    return box;
}

Plane libass_alpha(const tavik::test::AssFrame& frame) {
    Plane plane(std::size_t(frame.width) * frame.height, 0);
    std::vector<const tavik::test::AssGlyphImage*> images;
    for (const auto& g : frame.shadows) images.push_back(&g);
    for (const auto& g : frame.fills) images.push_back(&g);
    for (const auto* image : images) {
        const auto& g = *image;
        const unsigned opacity = 255 - (g.rgba & 0xff);
        for (int y = 0; y < g.h; ++y) {
            for (int x = 0; x < g.w; ++x) {
                const int px = g.x + x;
                const int py = g.y + y;
                if (px < 0 || py < 0 || px >= frame.width || py >= frame.height) continue;
                const unsigned a = g.coverage[std::size_t(y) * g.w + x] * opacity / 255;
                auto& dst = plane[std::size_t(py) * frame.width + px];
                dst = std::uint8_t(a + dst * (255 - a) / 255);
            }
        }
    }
    return plane;
}

double soft_iou(const Plane& a, const Plane& b) {
    double low = 0, high = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int va = i < a.size() ? a[i] : 0;
        const int vb = i < b.size() ? b[i] : 0;
        low += std::min(va, vb);
        high += std::max(va, vb);
    }
    return high == 0 ? 1.0 : low / high;
}

void expect_same_coverage(const Plane& ours, const Plane& reference, int width, std::string_view label) {
    const std::string name(label);
    EXPECT_GE(soft_iou(ours, reference), 0.9) << name;
    const auto a = covered_box(ours, width);
    const auto b = covered_box(reference, width);
    ASSERT_EQ(a.has_value(), b.has_value()) << name;
    if (!a) return;
    EXPECT_LE(std::abs(a->x0 - b->x0), 2) << name << " left " << a->x0 << " vs " << b->x0;
    EXPECT_LE(std::abs(a->y0 - b->y0), 2) << name << " top " << a->y0 << " vs " << b->y0;
    EXPECT_LE(std::abs(a->x1 - b->x1), 2) << name << " right " << a->x1 << " vs " << b->x1;
    EXPECT_LE(std::abs(a->y1 - b->y1), 2) << name << " bottom " << a->y1 << " vs " << b->y1;
}

}  // namespace tavik::preview::text_raster::test_support
