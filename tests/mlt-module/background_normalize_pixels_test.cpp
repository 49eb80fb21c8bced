#include "background_normalize_pixels.hpp"

#include "mlt-module/support/ffmpeg_rgba64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

// Every byte value once as luma and once as chroma.
std::vector<uint8_t> all_codes(int width) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i / 2);
    }
    return pixels;
}

TEST(BackgroundNormalizePixels, MatchesSwscaleRangeConversion) {
    struct Case {
        int source_full;
        int target_full;
        std::vector<uint8_t> input;
        const char* chain;
    };
    std::vector<uint8_t> limited = all_codes(256);
    for (size_t i = 0; i < limited.size(); ++i) {
        // Legal limited-range codes: luma 16-235, chroma 16-240.
        limited[i] = static_cast<uint8_t>(i % 2 == 0 ? 16 + (i / 2) % 220 : 16 + (i / 2) % 225);
    }
    const Case cases[] = {
        {0, 1, limited, "scale=in_range=tv:out_range=pc"},
        {1, 0, all_codes(256), "scale=in_range=pc:out_range=tv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        std::vector<uint8_t> ours = c.input;
        ASSERT_EQ(tavik_background_normalize_yuv422(ours.data(), 256, 1, 512, c.source_full, c.target_full), 0);
        const std::vector<uint8_t> theirs = ffmpeg_yuyv422(c.input, 256, 1, c.chain);
        ASSERT_EQ(theirs.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            ASSERT_LE(std::abs(ours[i] - theirs[i]), 1) << i << " from " << int{c.input[i]};
        }
    }
}

TEST(BackgroundNormalizePixels, WorkedValuesAndRefusals) {
    // Y0 U Y1 V: luma 16 -> 0, 17 -> 1; chroma 128 stays.
    uint8_t to_full[8] = {16, 128, 17, 128, 100, 16, 235, 240};
    ASSERT_EQ(tavik_background_normalize_yuv422(to_full, 4, 1, 8, 0, 1), 0);
    const uint8_t full_expected[8] = {0, 128, 1, 128, 98, 0, 255, 255};
    EXPECT_EQ(std::vector<uint8_t>(to_full, to_full + 8), std::vector<uint8_t>(full_expected, full_expected + 8));

    uint8_t to_limited[4] = {0, 255, 255, 0};
    ASSERT_EQ(tavik_background_normalize_yuv422(to_limited, 2, 1, 4, 1, 0), 0);
    const uint8_t limited_expected[4] = {16, 240, 235, 16};
    EXPECT_EQ(std::vector<uint8_t>(to_limited, to_limited + 4),
              std::vector<uint8_t>(limited_expected, limited_expected + 4));

    uint8_t same[4] = {1, 2, 3, 4};
    EXPECT_EQ(tavik_background_normalize_yuv422(same, 2, 1, 4, 1, 1), 0);
    EXPECT_EQ(same[0], 1);
    EXPECT_EQ(tavik_background_normalize_yuv422(same, 1, 1, 4, 0, 1), 1);
    EXPECT_EQ(tavik_background_normalize_yuv422(same, 2, 1, 3, 0, 1), 1);
    EXPECT_EQ(tavik_background_normalize_yuv422(same, 2, 1, 4, 2, 1), 1);
    EXPECT_EQ(same[0], 1);
}

} // namespace
} // namespace tavik::module::test
