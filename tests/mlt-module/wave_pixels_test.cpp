#include "wave_pixels.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An 8 x 6 picture whose every pixel names its row in red and its column in green.
std::vector<uint16_t> rows_and_columns() {
    std::vector<uint16_t> pixels(8 * 6 * 4);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            uint16_t* px = &pixels[(static_cast<size_t>(y) * 8 + x) * 4];
            px[0] = static_cast<uint16_t>(1000 * (y + 1));
            px[1] = static_cast<uint16_t>(x);
            px[2] = 7;
            px[3] = 65535;
        }
    }
    return pixels;
}

TEST(WavePixels, QuarterColumnsMoveByTheAmplitude) {
    const auto source = rows_and_columns();
    std::vector<uint16_t> out(source.size(), 1);
    const tavik_wave_parameters p{2.0, 1.0};
    ASSERT_EQ(tavik_wave_rgba64(source.data(), 8, 6, 64, out.data(), 64, &p), 0);
    for (int y = 0; y < 6; ++y) {
        const uint16_t* down = &out[(static_cast<size_t>(y) * 8 + 2) * 4]; // column W/4: reads two rows above
        const uint16_t* up = &out[(static_cast<size_t>(y) * 8 + 6) * 4];   // column 3W/4: two rows below
        EXPECT_EQ(down[0], y >= 2 ? 1000 * (y - 1) : 0) << y;
        EXPECT_EQ(down[3], y >= 2 ? 65535 : 0) << y;
        EXPECT_EQ(up[0], y < 4 ? 1000 * (y + 3) : 0) << y;
        const uint16_t* still = &out[(static_cast<size_t>(y) * 8) * 4]; // column 0: sin 0
        EXPECT_EQ(still[0], 1000 * (y + 1));
    }
}

TEST(WavePixels, FractionsBlendAlphaWeighted) {
    // On a 4-wide row column 1 has f = -amplitude: amplitude 0.25 gives
    // offset -1 and fraction round(0.75 * 65535) = 49151.
    int32_t offsets[4];
    uint16_t fractions[4];
    const tavik_wave_parameters p{0.25, 1.0};
    ASSERT_EQ(tavik_wave_columns(&p, 4, offsets, fractions), 0);
    EXPECT_EQ(offsets[1], -1);
    EXPECT_EQ(fractions[1], 49151);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(fractions[0], 0);
    // Column 1 of row 1 mixes source row 0 (weight 16384) and row 1 (49151).
    std::vector<uint16_t> source(4 * 2 * 4, 0);
    uint16_t* top = &source[1 * 4];
    uint16_t* bottom = &source[(4 + 1) * 4];
    top[0] = 60000;
    top[3] = 65535;
    bottom[0] = 1000;
    bottom[3] = 32768;
    std::vector<uint16_t> out(source.size(), 0);
    ASSERT_EQ(tavik_wave_rgba64(source.data(), 4, 2, 32, out.data(), 32, &p), 0);
    const uint64_t u = 16384, v = 49151;
    const uint64_t f = u * 65535 + v * 32768;
    const uint16_t* px = &out[(4 + 1) * 4];
    EXPECT_EQ(px[3], (f + 32767) / 65535);
    EXPECT_EQ(px[0], (f / 2 + 60000 * u * 65535 + 1000 * v * 32768) / f);
}

TEST(WavePixels, RefusesBadArguments) {
    const auto source = rows_and_columns();
    std::vector<uint16_t> out(source.size(), 0);
    const tavik_wave_parameters bad[] = {{-1, 1}, {201, 1}, {5, 0.05}, {5, 51}};
    for (const auto& p : bad) {
        EXPECT_NE(tavik_wave_validate(&p), 0);
        EXPECT_EQ(tavik_wave_rgba64(source.data(), 8, 6, 64, out.data(), 64, &p), 1);
    }
    const tavik_wave_parameters ok{-0.0, 1};
    EXPECT_EQ(tavik_wave_validate(&ok), 0);
    tavik_wave_context* context = tavik_wave_context_new(source.data(), 8, 6, 64, 1, &ok);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(tavik_wave_process_rows(context, const_cast<uint16_t*>(source.data()), 64, 0, 6), 1); // in place
    EXPECT_EQ(tavik_wave_process_rows(context, out.data(), 64, 4, 3), 1);
    EXPECT_GE(tavik_wave_context_retained_bytes(context), 8u * 6);
    EXPECT_EQ(tavik_wave_context_retained_bytes(nullptr), 0u);
    tavik_wave_context_free(context);
}

} // namespace
