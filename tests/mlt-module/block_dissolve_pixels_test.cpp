#include "block_dissolve_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(BlockDissolvePixels, ThresholdAndHashWorkedValues) {
    EXPECT_EQ(tavik_block_dissolve_threshold(0), 0u);
    EXPECT_EQ(tavik_block_dissolve_threshold(-3), 0u);
    EXPECT_EQ(tavik_block_dissolve_threshold(50), 2147483648u);
    EXPECT_EQ(tavik_block_dissolve_threshold(100), 4294967296u);
    EXPECT_EQ(tavik_block_dissolve_threshold(1e-7), 4u); // 4.29... + 0.5, floored
    // h = 0 ^ 0 ^ 3266489909, then the three mixing rounds.
    uint32_t h = 3266489909u;
    h ^= h >> 16;
    h *= 2146121005u;
    h ^= h >> 15;
    h *= 2221713035u;
    h ^= h >> 16;
    EXPECT_EQ(tavik_block_dissolve_hash(0, 0), h);
    EXPECT_NE(tavik_block_dissolve_hash(1, 0), tavik_block_dissolve_hash(0, 1));
}

TEST(BlockDissolvePixels, BlockSizesRoundAndRefuseOutOfRange) {
    struct Case {
        double value;
        bool ok;
        int32_t rounded;
    };
    const Case cases[] = {{1.5, true, 2}, {0.4, false, 0}, {32768.6, false, 0}, {32768, true, 32768},
                          {std::nan(""), false, 0}, {1.0, true, 1}};
    for (const Case& c : cases) {
        int32_t rounded = 0;
        EXPECT_EQ(tavik::module::block_dissolve_round_size(c.value, &rounded), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(rounded, c.rounded);
        }
    }
}

std::vector<uint16_t> dissolved(double completion, int slice_rows) {
    const int w = 37;
    const int h = 29;
    std::vector<uint16_t> pixels(static_cast<size_t>(w) * h * 4, 40000);
    const tavik_block_dissolve_parameters p{4, 3, completion};
    for (int first = 0; first < h; first += slice_rows) {
        const int rows = std::min(slice_rows, h - first);
        EXPECT_EQ(tavik_block_dissolve_rgba64(&pixels[static_cast<size_t>(first) * w * 4], w, rows, w * 8, first, &p), 0);
    }
    return pixels;
}

TEST(BlockDissolvePixels, SlicesShareOneGridAndCompletionOnlyAddsBlocks) {
    const auto whole = dissolved(50, 29);
    for (int slice : {1, 2, 5, 7}) {
        EXPECT_EQ(dissolved(50, slice), whole) << slice;
    }
    const auto fewer = dissolved(30, 29);
    size_t gone = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i % 4 != 3) {
            ASSERT_EQ(whole[i], 40000); // colours never change
        } else {
            gone += whole[i] == 0;
            if (fewer[i] == 0) {
                ASSERT_EQ(whole[i], 0) << i;
            }
        }
    }
    EXPECT_GT(gone, whole.size() / 4 * 3 / 10);
    EXPECT_LT(gone, whole.size() / 4 * 7 / 10);
    for (size_t i = 3; i < whole.size(); i += 4) {
        ASSERT_EQ(dissolved(100, 29)[i], 0);
    }
}

TEST(BlockDissolvePixels, RefusesBadArguments) {
    std::vector<uint8_t> pixels(16, 9);
    const tavik_block_dissolve_parameters p{2, 2, 50};
    const tavik_block_dissolve_parameters bad{0, 2, 50};
    const tavik_block_dissolve_parameters over{2, 2, 100.5};
    EXPECT_EQ(tavik_block_dissolve_rgba(pixels.data(), 2, 2, 7, 0, &p), 1);
    EXPECT_EQ(tavik_block_dissolve_rgba(pixels.data(), 2, 2, 8, -1, &p), 1);
    EXPECT_EQ(tavik_block_dissolve_rgba(pixels.data(), 2, 2, 8, 2147483647, &p), 1);
    EXPECT_EQ(tavik_block_dissolve_rgba(pixels.data(), 2, 2, 8, 0, &bad), 1);
    EXPECT_EQ(tavik_block_dissolve_rgba(pixels.data(), 2, 2, 8, 0, &over), 1);
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 9));
}

} // namespace
