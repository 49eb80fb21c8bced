#include "magnify_pixels.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr int kSide = 40;

std::vector<uint8_t> pattern() {
    std::vector<uint8_t> out(kSide * kSide * 4);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            uint8_t* p = &out[(y * kSide + x) * 4];
            p[0] = static_cast<uint8_t>(x * 6);
            p[1] = static_cast<uint8_t>(y * 6);
            p[2] = static_cast<uint8_t>((x * y) % 256);
            p[3] = 255;
        }
    }
    return out;
}

const uint8_t* at(const std::vector<uint8_t>& image, int x, int y) { return &image[(y * kSide + x) * 4]; }

tavik_magnify_parameters lens() { return {0.5, 0.5, 2.0, 0, 10.0, 0.0}; }

TEST(MagnifyPixels, HardLensSamplesTheMagnifiedPosition) {
    const std::vector<uint8_t> source = pattern();
    std::vector<uint8_t> out = source;
    const auto block = lens();
    ASSERT_EQ(tavik_magnify_rgba(out.data(), kSide, kSide, kSide * 4, &block, 1.0), 0);
    // The centre stays; (24, 20) reads (22, 20); (21, 23) reads (20.5, 21.5).
    EXPECT_EQ(std::vector<uint8_t>(at(out, 20, 20), at(out, 20, 20) + 4),
              std::vector<uint8_t>(at(source, 20, 20), at(source, 20, 20) + 4));
    EXPECT_EQ(at(out, 24, 20)[0], at(source, 22, 20)[0]);
    EXPECT_EQ(at(out, 21, 23)[0], (at(source, 20, 21)[0] + at(source, 21, 21)[0] + 1) / 2);
    EXPECT_EQ(at(out, 21, 23)[1], (at(source, 20, 21)[1] + at(source, 20, 22)[1] + 1) / 2);
    // Outside the radius nothing moves; a square lens reaches its corners.
    EXPECT_EQ(at(out, 28, 28)[0], at(source, 28, 28)[0]);
    auto square = block;
    square.shape = 1;
    std::vector<uint8_t> boxed = source;
    ASSERT_EQ(tavik_magnify_rgba(boxed.data(), kSide, kSide, kSide * 4, &square, 1.0), 0);
    EXPECT_EQ(at(boxed, 28, 28)[0], at(source, 24, 24)[0]);
    // A wider pixel aspect narrows the lens horizontally.
    std::vector<uint8_t> wide = source;
    ASSERT_EQ(tavik_magnify_rgba(wide.data(), kSide, kSide, kSide * 4, &block, 2.0), 0);
    EXPECT_EQ(at(wide, 26, 20)[0], at(source, 26, 20)[0]);
    EXPECT_NE(at(out, 26, 20)[0], at(source, 26, 20)[0]);
}

TEST(MagnifyPixels, FeatherAndEdges) {
    const std::vector<uint8_t> source = pattern();
    auto block = lens();
    block.feather = 4.0;
    std::vector<uint8_t> out = source;
    ASSERT_EQ(tavik_magnify_rgba(out.data(), kSide, kSide, kSide * 4, &block, 1.0), 0);
    // N = 8 = size - P / 2: m = 0.5, so half of the magnified value (24, 20).
    const double expected = at(source, 28, 20)[0] + 0.5 * (at(source, 24, 20)[0] - at(source, 28, 20)[0]);
    EXPECT_NEAR(at(out, 28, 20)[0], expected, 1.0);
    // A lens at the bottom-right corner reads past the picture: the corner
    // pixel takes a quarter of its own colour's alpha.
    block = lens();
    block.center_x = 1.0;
    block.center_y = 1.0;
    out = source;
    ASSERT_EQ(tavik_magnify_rgba(out.data(), kSide, kSide, kSide * 4, &block, 1.0), 0);
    EXPECT_EQ(at(out, kSide - 1, kSide - 1)[3], 64);
    EXPECT_EQ(at(out, kSide - 1, kSide - 1)[0], at(source, kSide - 1, kSide - 1)[0]);
}

TEST(MagnifyPixels, DepthsAgreeIdentityAndValidation) {
    const std::vector<uint8_t> source = pattern();
    auto block = lens();
    block.magnification = 3.3;
    block.feather = 5;
    block.center_x = 0.37;
    std::vector<uint8_t> narrow = source;
    std::vector<uint16_t> wide(source.size());
    for (size_t i = 0; i < source.size(); ++i) wide[i] = static_cast<uint16_t>(source[i] * 257);
    ASSERT_EQ(tavik_magnify_rgba(narrow.data(), kSide, kSide, kSide * 4, &block, 1.0), 0);
    ASSERT_EQ(tavik_magnify_rgba64(wide.data(), kSide, kSide, kSide * 8, &block, 1.0), 0);
    for (size_t i = 0; i < narrow.size(); ++i) ASSERT_LE(std::abs(narrow[i] - (wide[i] + 128) / 257), 1) << i;

    block.magnification = 1.0;
    EXPECT_NE(tavik_magnify_is_identity(&block, 1.0), 0);
    EXPECT_EQ(tavik_magnify_context_new(narrow.data(), kSide, kSide, kSide * 4, 0, &block, 1.0), nullptr);
    block = lens();
    for (double aspect : {0.0, -1.0, 3e9}) EXPECT_EQ(tavik_magnify_validate(&block, aspect), 1) << aspect;
    block.shape = 2;
    EXPECT_EQ(tavik_magnify_validate(&block, 1.0), 1);
    block = lens();
    block.size = 0.5;
    EXPECT_EQ(tavik_magnify_validate(&block, 1.0), 1);
    block = lens();
    block.magnification = 10.5;
    EXPECT_EQ(tavik_magnify_rgba(narrow.data(), kSide, kSide, kSide * 4, &block, 1.0), 1);
    // A lens that misses the picture leaves an empty box and works.
    block = lens();
    tavik_magnify_geometry geometry;
    ASSERT_EQ(tavik_magnify_geometry_prepare(&block, kSide, kSide, &geometry, 1e-6), 0);
    EXPECT_EQ(geometry.output_x0, 0);
    EXPECT_EQ(geometry.output_x1, kSide);
    EXPECT_EQ(tavik_magnify_geometry_prepare(&block, kSide, kSide, &geometry, 1e-9), 1); // beyond 32 bits
}

} // namespace
} // namespace tavik::module::test
