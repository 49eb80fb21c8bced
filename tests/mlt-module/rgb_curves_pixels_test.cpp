#include "rgb_curves_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace tavik::module::test {
namespace {

using TablePtr = std::unique_ptr<tavik_rgb_curves_table, decltype(&tavik_rgb_curves_table_release)>;

std::unique_ptr<tavik_rgb_curves> identity_curves() {
    auto curves = std::make_unique<tavik_rgb_curves>();
    for (int k = 0; k < 256; ++k) {
        curves->master[k] = curves->red[k] = curves->green[k] = curves->blue[k] = k / 255.0;
    }
    return curves;
}

TablePtr table_of(const tavik_rgb_curves& curves) {
    return TablePtr(tavik_rgb_curves_table_new(&curves), tavik_rgb_curves_table_release);
}

TEST(RgbCurvesPixels, ChannelCurveFirstThenMaster) {
    auto curves = identity_curves();
    for (int k = 0; k < 256; ++k) {
        curves->red[k] = 0.5 * k / 255.0;     // halves red
        curves->master[k] = 1.0 - k / 255.0;  // inverts every channel afterwards
        curves->blue[k] = 0.0;
    }
    const TablePtr table = table_of(*curves);
    ASSERT_NE(table, nullptr);
    const uint16_t* entries = tavik_rgb_curves_table_rgba16(table.get());
    for (int v = 0; v < 65536; v += 97) {
        // Straight data makes a straight PCHIP curve.
        ASSERT_LE(std::abs(entries[v * 4] - (65535 - v / 2)), 1) << v;
        ASSERT_LE(std::abs(entries[v * 4 + 1] - (65535 - v)), 1) << v;
        ASSERT_EQ(entries[v * 4 + 2], 65535) << v;
        ASSERT_EQ(entries[v * 4 + 3], v);
    }
    uint16_t wide[8] = {40000, 1000, 2000, 7, 65535, 0, 65535, 9};
    ASSERT_EQ(tavik_rgb_curves_rgba64(wide, 2, 1, 16, table.get()), 0);
    EXPECT_EQ(wide[0], entries[40000 * 4]);
    EXPECT_EQ(wide[2], 65535);
    EXPECT_EQ(wide[3], 7);
    EXPECT_EQ(wide[6], 65535);
    // 8-bit results are the 16-bit table at 257 c, narrowed.
    uint8_t narrow[4] = {200, 10, 77, 5};
    ASSERT_EQ(tavik_rgb_curves_rgba(narrow, 1, 1, 4, table.get()), 0);
    EXPECT_EQ(narrow[0], (entries[200 * 257 * 4] + 128) / 257);
    EXPECT_EQ(narrow[1], (entries[10 * 257 * 4 + 1] + 128) / 257);
    EXPECT_EQ(narrow[3], 5);
}

TEST(RgbCurvesPixels, MonotoneSamplesGiveAMonotoneCurveThroughEverySample) {
    auto curves = identity_curves();
    for (int k = 0; k < 256; ++k) {
        // A hard step and a plateau: a plain cubic spline would overshoot.
        curves->red[k] = k < 100 ? 0.125 : (k < 110 ? 0.875 : 1.0);
        curves->green[k] = std::pow(k / 255.0, 3.0);
    }
    const TablePtr table = table_of(*curves);
    ASSERT_NE(table, nullptr);
    const uint16_t* entries = tavik_rgb_curves_table_rgba16(table.get());
    for (int c = 0; c < 2; ++c) {
        const double* samples = c == 0 ? curves->red : curves->green;
        for (int v = 1; v < 65536; ++v) {
            ASSERT_GE(entries[v * 4 + c], entries[(v - 1) * 4 + c]) << c << " " << v;
        }
        for (int k = 0; k < 256; ++k) {
            ASSERT_EQ(entries[k * 257 * 4 + c], std::floor(65535.0 * samples[k] + 0.5)) << c << " " << k;
        }
    }
    // Flat between equal samples: no dip below them.
    EXPECT_EQ(entries[(50 * 257 + 100) * 4], entries[50 * 257 * 4]);
}

TEST(RgbCurvesPixels, ValidationAndIdentity) {
    auto curves = identity_curves();
    EXPECT_EQ(tavik_rgb_curves_validate(curves.get()), 0);
    EXPECT_NE(tavik_rgb_curves_is_identity(curves.get()), 0);
    curves->blue[17] += 1e-10;
    EXPECT_NE(tavik_rgb_curves_is_identity(curves.get()), 0);
    curves->blue[17] += 1e-8;
    EXPECT_EQ(tavik_rgb_curves_is_identity(curves.get()), 0);
    for (double bad : {1.0000001, -1e-9, double(NAN), double(INFINITY)}) {
        auto broken = identity_curves();
        broken->master[3] = bad;
        EXPECT_EQ(tavik_rgb_curves_validate(broken.get()), 1) << bad;
        EXPECT_EQ(tavik_rgb_curves_table_new(broken.get()), nullptr) << bad;
    }
    EXPECT_EQ(tavik_rgb_curves_validate(nullptr), 1);
    uint16_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(tavik_rgb_curves_rgba64(px, 1, 1, 8, nullptr), 1);
}

} // namespace
} // namespace tavik::module::test
