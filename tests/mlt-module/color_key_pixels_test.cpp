#include "color_key_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

tavik_color_key_parameters block(double tolerance, double thin = 0, double feather = 0) {
    return {0, 255, 0, tolerance, thin, feather};
}

// A width x height rgba image, all opaque grey except the listed key pixels.
struct Image {
    int width;
    int height;
    std::vector<uint8_t> pixels;
    Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 128) {
        for (size_t i = 3; i < pixels.size(); i += 4) {
            pixels[i] = 255;
        }
    }
    void key(int x, int y) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = 0;
        p[1] = 255;
        p[2] = 0;
    }
    uint8_t alpha(int x, int y) const { return pixels[(static_cast<size_t>(y) * width + x) * 4 + 3]; }
    int run(const tavik_color_key_parameters& b) {
        std::vector<uint16_t> scratch(tavik_color_key_scratch_elements(width, height));
        return tavik_color_key_rgba(pixels.data(), width, height, width * 4, scratch.data(), scratch.size(), &b);
    }
};

TEST(ColorKeyPixels, DerivedFigures) {
    struct Case {
        double thin;
        int radius;
    };
    for (const Case c : {Case{0.1, 0}, Case{0.125, 1}, Case{1, 4}, Case{-1, 4}, Case{-0.5, 2}}) {
        const auto b = block(25, c.thin);
        EXPECT_EQ(tavik_color_key_thin_radius(&b), c.radius) << c.thin;
    }
    const auto half = block(25, 0, 0.5);
    EXPECT_EQ(tavik_color_key_feather_support(&half), 1);
    const auto full = block(100);
    EXPECT_DOUBLE_EQ(tavik_color_key_threshold(&full, 1), 195075.0);
    EXPECT_DOUBLE_EQ(tavik_color_key_threshold(&full, 257), 12884508675.0);
    EXPECT_EQ(tavik_color_key_scratch_elements(0, 3), 0u);
}

TEST(ColorKeyPixels, ToleranceBoundsAreInclusive) {
    Image exact(3, 1);
    exact.key(1, 0);
    ASSERT_EQ(exact.run(block(0)), 0);
    EXPECT_EQ(exact.alpha(0, 0), 255);
    EXPECT_EQ(exact.alpha(1, 0), 0);

    Image all(2, 1);
    ASSERT_EQ(all.run(block(100)), 0);
    EXPECT_EQ(all.alpha(0, 0), 0);
    EXPECT_EQ(all.alpha(1, 0), 0);

    // Grey 128 lies at d = 128² + 127² + 128² from pure green.
    const double d = 128.0 * 128 + 127.0 * 127 + 128.0 * 128;
    Image at(1, 1);
    ASSERT_EQ(at.run(block(100 * std::sqrt(d / 195075.0) + 1e-9)), 0);
    EXPECT_EQ(at.alpha(0, 0), 0);
    Image below(1, 1);
    ASSERT_EQ(below.run(block(100 * std::sqrt(d / 195075.0) - 1e-6)), 0);
    EXPECT_EQ(below.alpha(0, 0), 255);
}

TEST(ColorKeyPixels, ThinningSpreadsTheChosenRegionAsASquare) {
    Image grow(7, 7);
    grow.key(3, 3);
    ASSERT_EQ(grow.run(block(10, -0.5)), 0); // the opaque region grows: the key vanishes
    EXPECT_EQ(grow.alpha(3, 3), 255);

    Image shrink(7, 7);
    shrink.key(3, 3);
    ASSERT_EQ(shrink.run(block(10, 0.5)), 0); // radius 2: a 5 x 5 transparent square
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            const bool inside = std::abs(x - 3) <= 2 && std::abs(y - 3) <= 2;
            EXPECT_EQ(shrink.alpha(x, y), inside ? 0 : 255) << x << "," << y;
        }
    }
    Image edge(1, 1); // clamped neighbours for a single pixel
    edge.key(0, 0);
    ASSERT_EQ(edge.run(block(10, 1, 10)), 0);
    EXPECT_EQ(edge.alpha(0, 0), 0);
}

TEST(ColorKeyPixels, FeatherIsATentAndScalesAlpha) {
    Image line(3, 1);
    line.key(0, 0);
    ASSERT_EQ(line.run(block(10, 0, 0.5)), 0);
    // Weights 0.5, 1.5, 0.5; at column 1 the key contributes 0.5 of 2.5.
    EXPECT_EQ(line.alpha(0, 0), (13107 * 255 + 32767) / 65535); // (0.5 * 65535) / 2.5 rounded
    EXPECT_EQ(line.alpha(1, 0), (52428 * 255 + 32767) / 65535);
    EXPECT_EQ(line.alpha(2, 0), 255);
}

TEST(ColorKeyPixels, RefusesBadArguments) {
    Image image(2, 2);
    std::vector<uint16_t> scratch(8);
    const auto good = block(25);
    EXPECT_EQ(tavik_color_key_rgba(image.pixels.data(), 2, 2, 8, scratch.data(), 7, &good), 1);
    EXPECT_EQ(tavik_color_key_rgba(image.pixels.data(), 2, 2, 7, scratch.data(), 8, &good), 1);
    const auto bad = block(25, 0, -0.1);
    EXPECT_EQ(tavik_color_key_rgba(image.pixels.data(), 2, 2, 8, scratch.data(), 8, &bad), 1);
    tavik_color_key_context context;
    ASSERT_EQ(tavik_color_key_context_init(&context, image.pixels.data(), 2, 2, 8, 0, scratch.data(), 8, &good), 0);
    EXPECT_EQ(tavik_color_key_process_rows(&context, 6, 0, 2), 1);
    EXPECT_EQ(tavik_color_key_process_rows(&context, 0, 1, 2), 1);
    EXPECT_EQ(tavik_color_key_process_rows(&context, 0, 2, 0), 0);
}

} // namespace
