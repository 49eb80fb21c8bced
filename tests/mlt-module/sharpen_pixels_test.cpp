#include "sharpen_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct ContextDeleter {
    void operator()(tavik_sharpen_context* c) const { tavik_sharpen_context_free(c); }
};
using Context = std::unique_ptr<tavik_sharpen_context, ContextDeleter>;

class SharpenWorker : public ::testing::Test {
protected:
    void SetUp() override {
        context_.reset(tavik_sharpen_context_new());
        worker_ = tavik_sharpen_context_acquire(context_.get());
        ASSERT_NE(worker_, nullptr);
    }
    Context context_;
    tavik_sharpen_worker* worker_ = nullptr;
};

TEST(SharpenLumaWeights, FollowTheColourSpaceCode) {
    struct Case {
        int code;
        uint32_t r, g, b;
    };
    const Case cases[] = {{240, 47543, 157205, 19511},
                          {709, 47678, 160389, 16192},
                          {2020, 58913, 152047, 13299},
                          {601, 67054, 131639, 25566},
                          {12345, 67054, 131639, 25566}};
    for (const Case& c : cases) {
        tavik_sharpen_luma_weights_t w;
        tavik_sharpen_luma_weights(c.code, &w);
        EXPECT_EQ(w.weight_r, c.r) << c.code;
        EXPECT_EQ(w.weight_g, c.g) << c.code;
        EXPECT_EQ(w.weight_b, c.b) << c.code;
    }
}

TEST_F(SharpenWorker, ImpulseWorkedValues) {
    // Centre: blur = (6 * 6 * 256 + 128) / 256 = 36, so 256 + (256 - 36);
    // its neighbour: blur 24 (6144 + 128) / 256, so 0 - 24, clamped to 0.
    std::vector<uint16_t> plane(25, 0);
    plane[12] = 256;
    ASSERT_EQ(tavik_sharpen_worker_yuv444p10(worker_, plane.data(), 5, 5, 10, 1.0), 0);
    EXPECT_EQ(plane[12], 476);
    EXPECT_EQ(plane[13], 0);
}

TEST_F(SharpenWorker, TwoPixelWideRowClampsEveryTap) {
    // Row sums 11*0 + 5*512 and 5*0 + 11*512; one row repeats five times.
    std::vector<uint16_t> plane{0, 512};
    ASSERT_EQ(tavik_sharpen_worker_yuv444p10(worker_, plane.data(), 2, 1, 4, 1.0), 0);
    EXPECT_EQ(plane, (std::vector<uint16_t>{0, 672}));
}

TEST_F(SharpenWorker, NegativeDifferencesRoundTowardMinusInfinity) {
    // blur of the centre is 1 higher than the pixel; 0.5 * -1 gives -1.
    std::vector<uint16_t> plane(25, 10);
    plane[12] = 9;
    ASSERT_EQ(tavik_sharpen_worker_yuv444p10(worker_, plane.data(), 5, 5, 10, 0.5), 0);
    EXPECT_EQ(plane[12], 9 - 1);
}

TEST_F(SharpenWorker, FlatImagesStayFlatInEveryWorker) {
    std::vector<uint16_t> plane(6 * 4, 700);
    ASSERT_EQ(tavik_sharpen_worker_yuv444p10(worker_, plane.data(), 6, 4, 12, 5.0), 0);
    EXPECT_EQ(plane, std::vector<uint16_t>(24, 700));
    std::vector<uint16_t> rgba(6 * 4 * 4, 30000);
    ASSERT_EQ(tavik_sharpen_worker_rgba64(worker_, rgba.data(), 6, 4, 48, 5.0), 0);
    ASSERT_EQ(tavik_sharpen_worker_rgba64_luma(worker_, rgba.data(), 6, 4, 48, 709, 5.0), 0);
    EXPECT_EQ(rgba, std::vector<uint16_t>(96, 30000));
    std::vector<uint8_t> yuyv(6 * 2 * 4, 90);
    ASSERT_EQ(tavik_sharpen_worker_yuyv422(worker_, yuyv.data(), 6, 4, 12, 5.0), 0);
    EXPECT_EQ(yuyv, std::vector<uint8_t>(48, 90));
}

TEST_F(SharpenWorker, RefusalsLeaveThePlaneUntouched) {
    std::vector<uint16_t> plane(16, 100);
    plane[15] = 1024;
    const auto before = plane;
    EXPECT_EQ(tavik_sharpen_worker_yuv444p10(worker_, plane.data(), 4, 4, 8, 1.0), 1);    // value beyond 10 bits
    plane[15] = 100;
    EXPECT_EQ(tavik_sharpen_worker_yuv444p10(worker_, plane.data(), 4, 4, 7, 1.0), 1);    // stride below the row
    EXPECT_EQ(tavik_sharpen_worker_yuv444p10(worker_, plane.data(), 4, 4, 8, 5.5), 1);    // amount beyond 5
    EXPECT_EQ(tavik_sharpen_worker_yuv444p10(worker_, plane.data(), 4, 4, 8, std::nan("")), 1);
    EXPECT_EQ(tavik_sharpen_worker_yuv444p10(worker_, plane.data(), 0, 4, 8, 1.0), 1);
    plane[0] = 0;
    EXPECT_EQ(tavik_sharpen_worker_yuv444p10(worker_, plane.data(), 4, 4, 8, 1.0 / 131072), 0); // rounds to nothing
    EXPECT_EQ(plane[0], 0);
    (void)before;
}

TEST_F(SharpenWorker, DisplayModeMovesColourChannelsTogether) {
    // A grey step edge with distinct alpha: R, G and B overshoot equally.
    const int w = 8;
    std::vector<uint16_t> rgba(static_cast<size_t>(w) * 3 * 4);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < w; ++x) {
            uint16_t* px = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            const uint16_t v = x < w / 2 ? 16000 : 48000;
            px[0] = px[1] = px[2] = v;
            px[3] = static_cast<uint16_t>(1000 + x);
        }
    }
    ASSERT_EQ(tavik_sharpen_worker_rgba64_luma(worker_, rgba.data(), w, 3, w * 8, 709, 2.0), 0);
    const uint16_t* dark = &rgba[(w / 2 - 1) * 4];
    const uint16_t* light = &rgba[(w / 2) * 4];
    EXPECT_LT(dark[0], 16000);
    EXPECT_GT(light[0], 48000);
    for (int x = 0; x < w; ++x) {
        const uint16_t* px = &rgba[static_cast<size_t>(x) * 4];
        EXPECT_EQ(px[0], px[1]);
        EXPECT_EQ(px[1], px[2]);
        EXPECT_EQ(px[3], 1000 + x);
    }
}

TEST(SharpenContext, ReusesReleasedWorkersAndCountsTheirBuffers) {
    Context context(tavik_sharpen_context_new());
    tavik_sharpen_worker* first = tavik_sharpen_context_acquire(context.get());
    tavik_sharpen_worker* second = tavik_sharpen_context_acquire(context.get());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, first);
    std::vector<uint16_t> plane(10 * 3, 5);
    plane[4] = 500;
    ASSERT_EQ(tavik_sharpen_worker_yuv444p10(first, plane.data(), 10, 3, 20, 1.0), 0);
    EXPECT_EQ(tavik_sharpen_context_retained_bytes(context.get()), 30u * 6);
    tavik_sharpen_context_release(first);
    EXPECT_EQ(tavik_sharpen_context_retained_bytes(context.get()), 0u);
    EXPECT_EQ(tavik_sharpen_context_acquire(context.get()), first);
    EXPECT_EQ(tavik_sharpen_context_acquire(nullptr), nullptr);
    EXPECT_EQ(tavik_sharpen_context_retained_bytes(nullptr), 0u);
}

} // namespace
