#include "orientation_pixels.hpp"

#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

// The picture ffmpeg makes of raw rgba `pixels` through `chain`.
std::vector<uint8_t> ffmpeg_raw_rgba(const std::vector<uint8_t>& pixels, int width, int height,
                                     const std::string& chain) {
    const auto input = scratch_dir() / ("orientation_" + std::to_string(width) + ".raw");
    FILE* f = std::fopen(input.c_str(), "wb");
    std::fwrite(pixels.data(), 1, pixels.size(), f);
    std::fclose(f);
    const auto result = run_command("ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt rgba -s " +
                                    std::to_string(width) + "x" + std::to_string(height) + " -i '" + input.string() +
                                    "' -vf '" + chain + "' -f rawvideo -pix_fmt rgba -");
    return std::vector<uint8_t>(result.output.begin(), result.output.end());
}

TEST(OrientationPixels, MatchesTransposeAndHflip) {
    constexpr int w = 7;
    constexpr int h = 5;
    std::vector<uint8_t> source(w * h * 4);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    struct Case {
        int rotation;
        int flip;
        const char* chain;
    };
    const Case cases[] = {
        {0, 0, "null"},          {0, 1, "hflip"},          {90, 0, "transpose=clock"},
        {90, 1, "transpose=clock,hflip"}, {180, 0, "hflip,vflip"}, {180, 1, "vflip"},
        {270, 0, "transpose=cclock"},     {270, 1, "transpose=cclock,hflip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        const bool turned = c.rotation % 180 != 0;
        const int out_w = turned ? h : w;
        std::vector<uint8_t> ours(source.size());
        ASSERT_EQ(tavik_orientation_rgba(source.data(), w, h, w * 4, ours.data(), out_w * 4, c.rotation, c.flip), 0);
        EXPECT_EQ(ours, ffmpeg_raw_rgba(source, w, h, c.chain));

        // The 16-bit and mask kernels follow the same mapping.
        std::vector<uint16_t> wide(source.begin(), source.end());
        std::vector<uint16_t> wide_out(wide.size());
        ASSERT_EQ(tavik_orientation_rgba64(wide.data(), w, h, w * 8, wide_out.data(), out_w * 8, c.rotation, c.flip),
                  0);
        EXPECT_EQ(std::vector<uint16_t>(ours.begin(), ours.end()), wide_out);
        std::vector<uint8_t> mask(w * h);
        std::vector<uint8_t> mask_out(w * h);
        for (int i = 0; i < w * h; ++i) {
            mask[i] = source[i * 4];
        }
        ASSERT_EQ(tavik_orientation_gray8(mask.data(), w, h, w, mask_out.data(), out_w, c.rotation, c.flip), 0);
        for (int i = 0; i < w * h; ++i) {
            ASSERT_EQ(mask_out[i], ours[i * 4]) << i;
        }
    }
}

TEST(OrientationPixels, RefusalsAndSampleAspect) {
    uint8_t src[16] = {};
    uint8_t dst[16] = {};
    EXPECT_EQ(tavik_orientation_rgba(src, 2, 2, 8, dst, 8, 45, 0), 1);
    EXPECT_EQ(tavik_orientation_rgba(src, 2, 2, 4, dst, 8, 0, 0), 1);
    EXPECT_EQ(tavik_orientation_rgba(src, 2, 1, 8, dst, 4, 90, 0), 0);
    EXPECT_EQ(tavik_orientation_rgba(src, 2, 1, 8, dst, 3, 90, 0), 1);
    EXPECT_EQ(tavik_orientation_rgba(nullptr, 2, 2, 8, dst, 8, 0, 0), 1);
    EXPECT_EQ(tavik_orientation_gray8(src, 0, 2, 8, dst, 8, 0, 0), 1);

    EXPECT_DOUBLE_EQ(tavik_orientation_sample_aspect(90, 2.0), 0.5);
    EXPECT_DOUBLE_EQ(tavik_orientation_sample_aspect(270, 2.0), 0.5);
    EXPECT_DOUBLE_EQ(tavik_orientation_sample_aspect(180, 2.0), 2.0);
    EXPECT_DOUBLE_EQ(tavik_orientation_sample_aspect(90, 0.0), 1.0);
    EXPECT_DOUBLE_EQ(tavik_orientation_sample_aspect(90, NAN), 1.0);
    EXPECT_DOUBLE_EQ(tavik_orientation_sample_aspect(45, 2.0), 1.0);
}

} // namespace
} // namespace tavik::module::test
