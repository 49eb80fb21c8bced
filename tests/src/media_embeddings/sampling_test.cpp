// Which frames of a window are sampled, and at what size.

#include <gtest/gtest.h>

#include <cmath>

#include "media_embeddings/sampling.hpp"

namespace tavik::media_embeddings::sampling {
namespace {

TEST(MediaEmbeddingsSampling, FrameTimes) {
    EXPECT_EQ(frame_times(true, 0, 0), (std::vector<double>{0.0}));
    EXPECT_EQ(frame_times(false, 0, 30), (std::vector<double>{0.5, 4.5, 8.5, 12.5, 17.5, 21.5, 25.5, 29.5}));
    EXPECT_EQ(frame_times(false, 60, 65), (std::vector<double>{60.5, 61.5, 62.5, 63.5, 64.5}));
    EXPECT_EQ(frame_times(false, 90, 90.4), (std::vector<double>{90.399}));
    EXPECT_TRUE(frame_times(false, 5, 5).empty());
}

TEST(MediaEmbeddingsSampling, FrameSizes) {
    const double nan = std::nan("");
    struct Case {
        std::uint32_t width, height;
        double aspect;
        FrameSize size;
    };
    const Case cases[] = {
        {4000, 1000, 1.0, {512, 128}}, {320, 240, 1.0, {320, 240}}, {1440, 1080, 4.0 / 3.0, {512, 288}},
        {320, 240, 0.0, {320, 240}},   {320, 240, nan, {320, 240}}, {1000, 4000, 1.0, {128, 512}},
    };
    for (const auto& c : cases) {
        auto size = frame_size(c.width, c.height, c.aspect);
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, c.size) << c.width << "x" << c.height << " @" << c.aspect;
    }
    EXPECT_TRUE(frame_size(0, 240, 1.0).error().is_invalid("Invalid display geometry"));
    EXPECT_TRUE(frame_size(320, 240, 1e308).error().is_invalid("Invalid display geometry"));
}

}  // namespace
}  // namespace tavik::media_embeddings::sampling
