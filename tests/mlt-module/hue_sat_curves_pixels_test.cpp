#include "hue_sat_curves_pixels.hpp"

#include "mlt-module/support/ffmpeg_rgba64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tavik::module::test {
namespace {

using CubePtr = std::unique_ptr<tavik_hue_sat_curves_cube, decltype(&tavik_hue_sat_curves_cube_release)>;

tavik_hue_sat_curves neutral() {
    tavik_hue_sat_curves curves;
    tavik_hue_sat_curves_identity(&curves);
    return curves;
}

CubePtr cube_of(const tavik_hue_sat_curves& curves) {
    return CubePtr(tavik_hue_sat_curves_cube_new(&curves), tavik_hue_sat_curves_cube_release);
}

// Runs the direct kernel and both grid kernels on one 8-bit pixel.
struct Results {
    uint8_t direct[4];
    uint8_t grid8[4];
    uint16_t grid16[4];
};

Results run_pixel(const tavik_hue_sat_curves& curves, uint8_t r, uint8_t g, uint8_t b) {
    Results out{{r, g, b, 200}, {r, g, b, 200}, {uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257), 9}};
    const CubePtr cube = cube_of(curves);
    EXPECT_NE(cube, nullptr);
    EXPECT_EQ(tavik_hue_sat_curves_rgba(out.direct, 1, 1, 4, &curves), 0);
    EXPECT_EQ(tavik_hue_sat_curves_rgba_cube(out.grid8, 1, 1, 4, cube.get()), 0);
    EXPECT_EQ(tavik_hue_sat_curves_rgba64_cube(out.grid16, 1, 1, 8, cube.get()), 0);
    return out;
}

TEST(HueSatCurvesPixels, WorkedValues) {
    // A grey has hue 0, so hue_vs_luma at hue 0 lifts it by 0.25.
    auto curves = neutral();
    curves.hue_vs_luma[0] = 0.75f;
    Results grey = run_pixel(curves, 128, 128, 128);
    EXPECT_EQ(grey.direct[0], 192);
    EXPECT_EQ(grey.direct[2], 192);
    EXPECT_EQ(grey.direct[3], 200);
    Results white = run_pixel(curves, 255, 255, 255);
    EXPECT_EQ(white.direct[0], 255);
    EXPECT_EQ(white.grid8[0], 255); // index 64, zero fraction
    EXPECT_EQ(white.grid16[0], 65535);

    // Half a turn of hue: red becomes cyan, greys stay.
    curves = neutral();
    std::fill_n(curves.hue_vs_hue, 256, 1.0f);
    Results red = run_pixel(curves, 255, 0, 0);
    for (const uint8_t* px : {red.direct, red.grid8}) {
        EXPECT_EQ(px[0], 0);
        EXPECT_EQ(px[1], 255);
        EXPECT_EQ(px[2], 255);
    }
    EXPECT_EQ(red.grid16[0], 0);
    EXPECT_EQ(red.grid16[1], 65535);
    Results mid = run_pixel(curves, 90, 90, 90);
    EXPECT_EQ(mid.direct[0], 90);
    EXPECT_EQ(mid.grid8[1], 90);

    // Hue just below 1 reads samples 254 and 255, never wrapping to 0.
    curves = neutral();
    curves.hue_vs_luma[254] = curves.hue_vs_luma[255] = 0.75f;
    Results magenta_red = run_pixel(curves, 255, 0, 2);
    EXPECT_EQ(magenta_red.direct[0], 255);
    EXPECT_GE(magenta_red.direct[1], 127);
}

TEST(HueSatCurvesPixels, GridFollowsTheDirectTransform) {
    auto curves = neutral();
    for (int k = 0; k < 256; ++k) {
        curves.hue_vs_sat[k] = 0.3f + 0.4f * float(k) / 255.0f;
        curves.hue_vs_hue[k] = 0.5f + 0.05f * std::sin(float(k) / 40.0f);
        curves.luma_vs_sat[k] = 0.6f;
        curves.hue_vs_luma[k] = 0.48f;
    }
    const CubePtr cube = cube_of(curves);
    ASSERT_NE(cube, nullptr);
    const std::vector<uint16_t> sweep = sweep_rgba64(128, 64, 0, 65535);
    std::vector<uint16_t> direct = sweep;
    std::vector<uint16_t> grid = sweep;
    ASSERT_EQ(tavik_hue_sat_curves_rgba64(direct.data(), 128, 64, 1024, &curves), 0);
    ASSERT_EQ(tavik_hue_sat_curves_rgba64_cube(grid.data(), 128, 64, 1024, cube.get()), 0);
    EXPECT_GE(psnr_rgb64(direct, grid), 40.0);
    // The integer 8-bit walk through the 8-bit grid agrees with the float
    // walk through the 16-bit grid.
    std::vector<uint8_t> narrow(sweep.size());
    std::vector<uint16_t> wide(sweep.size());
    for (size_t i = 0; i < sweep.size(); ++i) {
        narrow[i] = static_cast<uint8_t>(sweep[i] >> 8);
        wide[i] = static_cast<uint16_t>(narrow[i] * 257);
    }
    ASSERT_EQ(tavik_hue_sat_curves_rgba_cube(narrow.data(), 128, 64, 512, cube.get()), 0);
    ASSERT_EQ(tavik_hue_sat_curves_rgba64_cube(wide.data(), 128, 64, 1024, cube.get()), 0);
    for (size_t i = 0; i < narrow.size(); ++i) {
        ASSERT_LE(std::abs(narrow[i] - (wide[i] + 128) / 257), 1) << i;
    }
}

TEST(HueSatCurvesPixels, SaturationMatchesHuesaturation) {
    // A saturation gain agrees with ffmpeg's in-place saturation change;
    // its hue rotation follows another colour model, so hue is checked by
    // worked values only.
    auto curves = neutral();
    std::fill_n(curves.hue_vs_sat, 256, 0.6f);
    std::vector<uint16_t> ours = sweep_rgba64(64, 32, 0, 65535);
    const std::vector<uint16_t> theirs = ffmpeg_rgba64(ours, 64, 32, "huesaturation=saturation=0.2");
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ(tavik_hue_sat_curves_rgba64(ours.data(), 64, 32, 512, &curves), 0);
    EXPECT_GE(psnr_rgb64(ours, theirs), 30.0);
}

TEST(HueSatCurvesPixels, ValidationAndIdentity) {
    auto curves = neutral();
    EXPECT_NE(tavik_hue_sat_curves_is_identity(&curves), 0);
    EXPECT_EQ(tavik_hue_sat_curves_cube_new(&curves), nullptr);
    uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(tavik_hue_sat_curves_rgba(px, 1, 1, 4, &curves), 0);
    EXPECT_EQ(px[0], 1);
    for (float bad : {1.0000001f, -0.5f, NAN}) {
        auto broken = neutral();
        broken.sat_vs_sat[200] = bad;
        EXPECT_EQ(tavik_hue_sat_curves_validate(&broken), 1);
        EXPECT_EQ(tavik_hue_sat_curves_is_identity(&broken), 0);
        EXPECT_EQ(tavik_hue_sat_curves_cube_new(&broken), nullptr);
        EXPECT_EQ(tavik_hue_sat_curves_rgba(px, 1, 1, 4, &broken), 1);
    }
    EXPECT_EQ(tavik_hue_sat_curves_rgba64_cube(nullptr, 1, 1, 8, nullptr), 1);
    uint16_t wide[4] = {};
    auto graded = neutral();
    graded.hue_vs_luma[0] = 0.6f;
    const CubePtr cube = cube_of(graded);
    EXPECT_EQ(tavik_hue_sat_curves_rgba64_cube(wide, 1, 1, 7, cube.get()), 1);
}

} // namespace
} // namespace tavik::module::test
