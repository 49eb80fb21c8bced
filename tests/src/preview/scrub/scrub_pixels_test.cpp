// Preview scales and output sizes, the binary frame record, and the BGRA to
// RGBA conversions the frame commands reply with.

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "preview/scrub/scrub_pixels.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::scrub {
namespace {

TEST(PreviewOutputSize, ScalesAspectRatiosAndLimits) {
    struct Case {
        std::uint32_t width, height;
        double aspect, scale;
        std::optional<OutputSize> size;
    };
    const double eps = std::numeric_limits<double>::epsilon();
    const Case cases[] = {
        {1920, 1080, 1.0, 1.0, OutputSize{1920, 1080}},
        {1920, 1080, 1.0, 0.5, OutputSize{960, 540}},
        {1920, 1080, 1.0, 0.25, OutputSize{480, 270}},
        {1920, 1080, 1.0, 0.125, OutputSize{240, 135}},
        {1920, 1080, 1.0, 0.5 + eps, OutputSize{960, 540}},
        {1440, 1080, 4.0 / 3.0, 1.0, OutputSize{1920, 1080}},
        // Halves round away from zero; nothing is smaller than one pixel.
        {3, 3, 1.0, 0.5, OutputSize{2, 2}},
        {1, 1, 1.0, 0.125, OutputSize{1, 1}},
        {1920, 1080, 1.0, 0.3, std::nullopt},
        {1920, 1080, 1.0, 2.0, std::nullopt},
        {1920, 1080, 1.0, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {1920, 1080, 0.0, 1.0, std::nullopt},
        {1920, 1080, -1.0, 1.0, std::nullopt},
        {1920, 1080, std::numeric_limits<double>::infinity(), 1.0, std::nullopt},
        {0, 1080, 1.0, 1.0, std::nullopt},
        {1920, 0, 1.0, 1.0, std::nullopt},
        {4000000000u, 10, 2.0, 1.0, std::nullopt},
    };
    for (const Case& c : cases) {
        auto size = preview_output_size(c.width, c.height, c.aspect, c.scale);
        if (c.size) {
            ASSERT_TRUE(size) << c.width << "x" << c.height << " @" << c.scale;
            EXPECT_EQ(*size, *c.size) << c.width << "x" << c.height << " @" << c.scale;
        } else {
            ASSERT_FALSE(size) << c.width << "x" << c.height << " @" << c.scale;
            EXPECT_TRUE(size.error().as<error_kind::EditRejected>() != nullptr);
        }
    }
    auto refused = preview_output_size(1920, 1080, 1.0, 0.3);
    EXPECT_EQ(refused.error().code(), "EditRejected");
    EXPECT_NE(refused.error().to_string().find("invalid preview geometry or scale 0.3; expected Full, 1/2, 1/4, or 1/8"), std::string::npos);
}

TEST(PreviewOutputSize, DivisorsFollowTheScale) {
    EXPECT_EQ(resolution_divisor_for(1.0), 1);
    EXPECT_EQ(resolution_divisor_for(0.5), 2);
    EXPECT_EQ(resolution_divisor_for(0.25), 4);
    EXPECT_EQ(resolution_divisor_for(0.125), 8);
    EXPECT_EQ(resolution_divisor_for(0.01), 8);
    EXPECT_EQ(resolution_divisor_for(0.0), 8);
    EXPECT_EQ(resolution_divisor_for(-0.5), 1);
    EXPECT_EQ(resolution_divisor_for(std::numeric_limits<double>::quiet_NaN()), 1);
}

TEST(FrameRecord, HeaderIsLittleEndianWidthHeightAndTimeBeforeThePixels) {
    const std::vector<std::uint8_t> pixels{1, 2, 3, 4, 5, 6, 7, 8};
    const auto record = frame_bytes(2, 1, pixels, 1.5);
    ASSERT_EQ(record.size(), kFrameRecordHeader + 8);
    EXPECT_EQ((std::vector<std::uint8_t>(record.begin(), record.begin() + 8)),
              (std::vector<std::uint8_t>{2, 0, 0, 0, 1, 0, 0, 0}));
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t{record[8 + i]} << (8 * i);
    EXPECT_EQ(std::bit_cast<double>(bits), 1.5);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), record.begin() + kFrameRecordHeader));
}

TEST(BgraToRgba, SwapsBlueAndRedAndDropsRowPadding) {
    mlt::timeline::BgraFrame frame;
    frame.width = 2;
    frame.height = 2;
    frame.stride = 12;  // 4 bytes of padding per row
    frame.bytes.buffer() = {10, 20, 30, 40, 11, 21, 31, 41, 0, 0, 0, 0,
                            12, 22, 32, 42, 13, 23, 33, 43, 0, 0, 0, 0};
    const RgbaImage image = bgra_frame_to_rgba(frame);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{30, 20, 10, 40, 31, 21, 11, 41, 32, 22, 12, 42, 33, 23, 13, 43}));

    // Nearest sample: 2×2 to 4×1 repeats each pixel of the first row.
    const std::vector<std::uint8_t> packed{10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 43};
    EXPECT_EQ(resize_bgra_to_rgba(packed, 2, 2, 4, 1),
              (std::vector<std::uint8_t>{30, 20, 10, 40, 30, 20, 10, 40, 31, 21, 11, 41, 31, 21, 11, 41}));
    // Never below 2 × 2.
    const RgbaImage small = downscale_bgra_to_rgba(packed, 2, 2, 0.1);
    EXPECT_EQ(small.width, 2u);
    EXPECT_EQ(small.height, 2u);
    EXPECT_EQ(small.pixels.size(), 16u);
}

}  // namespace
}  // namespace tavik::commands::scrub
