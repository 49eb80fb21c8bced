#include "track_matte_pixels.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tavik::module::track_matte_rows;

// A 2 x 1 picture under a 1 x 1 matte: the second column lies outside it.
struct Case {
    uint32_t mode;
    uint32_t reverse;
    uint8_t matte[4];
    uint8_t inside;
    uint8_t outside;
};

TEST(TrackMattePixels, AlphaAndLumaMattes) {
    const Case cases[] = {
        {0, 0, {0, 0, 0, 100}, 50, 0},        // alpha 100 into alpha 128
        {0, 1, {0, 0, 0, 100}, 78, 128},      // reversed: 155 into 128, outside unchanged
        {1, 0, {255, 255, 255, 128}, 64, 0},  // luma 255 * alpha 128 = 128
        {1, 0, {255, 0, 0, 255}, 27, 0},      // luma of red: 54
    };
    for (const Case& c : cases) {
        uint8_t image[8] = {9, 9, 9, 128, 9, 9, 9, 128};
        const tavik_track_matte_parameters block{c.mode, c.reverse};
        ASSERT_EQ(tavik_track_matte_rgba8_rows(image, 2, 1, 8, c.matte, 1, 1, 4, track_matte_rows(0, 1), &block), 0);
        EXPECT_EQ(image[3], c.inside) << c.mode << c.reverse;
        EXPECT_EQ(image[7], c.outside) << c.mode << c.reverse;
        EXPECT_EQ(image[0], 9);
    }
}

TEST(TrackMattePixels, NoMatteClearsOrKeepsAlpha) {
    uint16_t image[4] = {1, 2, 3, 40000};
    const tavik_track_matte_parameters normal{1, 0};
    ASSERT_EQ(tavik_track_matte_rgba64_rows(image, 1, 1, 8, nullptr, 0, 0, 0, track_matte_rows(0, 1), &normal), 0);
    EXPECT_EQ(image[3], 0);
    image[3] = 40000;
    const tavik_track_matte_parameters reversed{0, 1};
    ASSERT_EQ(tavik_track_matte_rgba64_rows(image, 1, 1, 8, nullptr, 0, 0, 0, track_matte_rows(0, 1), &reversed), 0);
    EXPECT_EQ(image[3], 40000);
}

TEST(TrackMattePixels, RefusesBadArguments) {
    uint8_t image[4] = {0, 0, 0, 200};
    const tavik_track_matte_parameters good{0, 0};
    const tavik_track_matte_parameters bad_mode{2, 0};
    EXPECT_EQ(tavik_track_matte_rgba8_rows(image, 1, 1, 4, nullptr, 0, 0, 0, track_matte_rows(0, 1), &bad_mode), 1);
    EXPECT_EQ(tavik_track_matte_rgba8_rows(image, 1, 1, 4, nullptr, 1, 1, 4, track_matte_rows(0, 1), &good), 1);
    EXPECT_EQ(tavik_track_matte_rgba8_rows(image, 1, 1, 4, nullptr, 0, 0, 0, track_matte_rows(0, 2), &good), 1);
    EXPECT_EQ(tavik_track_matte_rgba8_rows(image, 1, 1, 4, nullptr, 0, 0, 0, track_matte_rows(1, 0), &good), 0);
    EXPECT_EQ(image[3], 200);
}

} // namespace
