#include "cineon_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

tavik_cineon_parameters defaults(uint32_t type = 0) { return {type, 95, 0, 685, 1, 1.7, 0}; }

TEST(CineonPixels, DefaultsMapTheBlackAndWhiteCodes) {
    const auto p = defaults();
    EXPECT_NEAR(tavik_cineon_transform(&p, 95 / 1023.0), 0.0, 1e-12);
    EXPECT_NEAR(tavik_cineon_transform(&p, 685 / 1023.0), 1.0, 1e-12);
    EXPECT_EQ(tavik_cineon_transform(&p, 800 / 1023.0), 1.0);
    const auto inverse = defaults(1);
    EXPECT_NEAR(tavik_cineon_transform(&inverse, 0.0), 95 / 1023.0, 1e-12);
    EXPECT_NEAR(tavik_cineon_transform(&inverse, 1.0), 685 / 1023.0, 1e-12);
    EXPECT_EQ(tavik_cineon_transform(&p, std::nan("")), 0.0);
}

TEST(CineonPixels, LinearToLogInvertsLogToLinear) {
    const auto forward = defaults(0);
    const auto inverse = defaults(1);
    for (int code = 100; code < 680; code += 20) {
        const double x = code / 1023.0;
        EXPECT_NEAR(tavik_cineon_transform(&inverse, tavik_cineon_transform(&forward, x)), x, 1e-9) << code;
    }
}

TEST(CineonPixels, HighlightRolloffCompressesAboveTheKnee) {
    auto p = defaults();
    p.highlight_rolloff = 100; // knee 0.1
    const double below = tavik_cineon_transform(&p, 600 / 1023.0);
    auto plain = defaults();
    EXPECT_LT(below, tavik_cineon_transform(&plain, 600 / 1023.0));
    EXPECT_LT(tavik_cineon_transform(&p, 685 / 1023.0), 1.0);
}

TEST(CineonPixels, TablesAreRoundedTransferValues) {
    const auto p = defaults(2);
    uint8_t table8[256];
    std::vector<uint16_t> table16(65536);
    ASSERT_EQ(tavik_cineon_build_lut8(table8, &p), 0);
    ASSERT_EQ(tavik_cineon_build_lut16(table16.data(), &p), 0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(table8[i], std::trunc(tavik_cineon_transform(&p, i / 255.0) * 255 + 0.5)) << i;
        EXPECT_LE(std::abs((table16[i * 257] + 128) / 257 - table8[i]), 1) << i;
    }
}

TEST(CineonPixels, RefusesInvalidParameters) {
    std::vector<tavik_cineon_parameters> bad(7, defaults());
    bad[0].conversion_type = 3;
    bad[1].ten_bit_black_point = 685; // equal to the white point
    bad[2].internal_black_point = 1;
    bad[3].internal_white_point = 0;
    bad[4].gamma = 0.005;
    bad[5].highlight_rolloff = 101;
    bad[6].ten_bit_white_point = std::nan("");
    uint8_t pixel[4] = {9, 9, 9, 9};
    for (const auto& p : bad) {
        EXPECT_EQ(tavik_cineon_validate(&p), 1);
        EXPECT_EQ(tavik_cineon_rgba(pixel, 1, 1, 4, &p), 1);
    }
    EXPECT_EQ(pixel[0], 9);
}

} // namespace
