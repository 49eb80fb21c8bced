// The film-texture filter's own GPU path against its CPU kernels, on the
// GL context: grain and glow within one 16-bit code (the GPU works in
// single precision), and every refusal a fallback to the CPU.
#include "film_texture_gl.hpp"

#include "film_texture_pixels.hpp"
#include "mlt-module/gl_support/gl_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using tavik::module::test::edge_image;
using tavik::module::test::GlHandle;
using tavik::module::test::max_difference;
using tavik::module::test::ready_gl_context;

std::vector<uint16_t> on_cpu(std::vector<uint16_t> pixels, int width, int height,
                             const tavik_film_metal_parameters& p) {
    const int status = p.mode == 1
                           ? tavik_glow_rgba64(pixels.data(), width, height, p.radius, p.amount, p.threshold)
                           : tavik_grain_rgba64(pixels.data(), width, height, static_cast<uint32_t>(p.frame), p.amount);
    EXPECT_EQ(status, 0);
    return pixels;
}

TEST(FilmTextureGl, GrainAndGlowMatchTheCpuKernelsWithinOneCode) {
    auto context = ready_gl_context();
    ASSERT_NE(context, nullptr);
    GlHandle handle(context);
    struct Case {
        const char* name;
        tavik_film_metal_parameters p;
        int width, height;
    };
    const Case cases[] = {
        {"grain 0.3", {0, 0.3, 0, 0.0, 7}, 67, 45},
        {"grain 1.0, another frame", {0, 1.0, 0, 0.0, 123456}, 64, 48},
        {"glow radius 3 (full size)", {1, 1.0, 3, 0.4, 0}, 67, 45},
        {"glow radius 7 (half size)", {1, 2.0, 7, 0.2, 0}, 67, 45},
        {"glow radius 60 (quarter size)", {1, 0.6, 60, 0.0, 0}, 130, 70},
    };
    for (const Case& c : cases) {
        const std::vector<uint16_t> source = edge_image(c.width, c.height, 11);
        std::vector<uint16_t> gpu = source;
        ASSERT_EQ(tavik_film_texture_gl(handle.handle, gpu.data(), c.width, c.height, &c.p), 0) << c.name;
        const int worst = max_difference(gpu, on_cpu(source, c.width, c.height, c.p));
        std::printf("%s: max difference %d\n", c.name, worst);
        EXPECT_LE(worst, 1) << c.name;
        EXPECT_NE(gpu, source) << c.name;
    }
}

TEST(FilmTextureGl, AmountZeroLeavesThePictureAndRefusalsFallBack) {
    auto context = ready_gl_context();
    ASSERT_NE(context, nullptr);
    GlHandle handle(context);
    const std::vector<uint16_t> source = edge_image(16, 8, 3);
    std::vector<uint16_t> pixels = source;
    const tavik_film_metal_parameters none{1, 0.0, 60, 0.5, 0};
    EXPECT_EQ(tavik_film_texture_gl(handle.handle, pixels.data(), 16, 8, &none), 0);
    EXPECT_EQ(pixels, source);

    const tavik_film_metal_parameters grain{0, 0.5, 0, 0.0, 1};
    const tavik_film_metal_parameters too_much{0, 1.5, 0, 0.0, 1};
    const tavik_film_metal_parameters wide_glow{1, 1.0, 201, 0.5, 0};
    EXPECT_NE(tavik_film_texture_gl(nullptr, pixels.data(), 16, 8, &grain), 0);
    EXPECT_NE(tavik_film_texture_gl(handle.handle, nullptr, 16, 8, &grain), 0);
    EXPECT_NE(tavik_film_texture_gl(handle.handle, pixels.data(), 0, 8, &grain), 0);
    EXPECT_NE(tavik_film_texture_gl(handle.handle, pixels.data(), 16, 8, &too_much), 0);
    EXPECT_NE(tavik_film_texture_gl(handle.handle, pixels.data(), 16, 8, &wide_glow), 0);
    // Wider than a texture may be: the CPU does it.
    std::vector<uint16_t> strip(size_t{16385} * 4, 30000);
    EXPECT_NE(tavik_film_texture_gl(handle.handle, strip.data(), 16385, 1, &grain), 0);
    EXPECT_EQ(pixels, source);
}

} // namespace
