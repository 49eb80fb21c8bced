#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module::test {
namespace {

// Intersection over union of the transparent pixels of two pictures.
double keyed_iou(const RgbaImage& a, const RgbaImage& b, int* keyed = nullptr) {
    int both = 0;
    int either = 0;
    for (size_t i = 3; i < a.pixels.size() && i < b.pixels.size(); i += 4) {
        const bool ka = a.pixels[i] < 128;
        const bool kb = b.pixels[i] < 128;
        both += ka && kb;
        either += ka || kb;
    }
    if (keyed != nullptr) {
        *keyed = both;
    }
    return either == 0 ? 1.0 : double(both) / either;
}

class ColorKeyFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
};

TEST_F(ColorKeyFilter, MatteMatchesColorkey) {
    const auto path = make_png("testsrc2=size=64x48", "key_source").string();
    struct Case {
        const char* r;
        const char* g;
        const char* b;
        const char* tolerance;
        const char* color;
        const char* similarity;
    };
    const Case cases[] = {{"0", "255", "0", "40", "0x00FF00", "0.4"}, {"200", "30", "180", "30", "0xC81EB4", "0.3"}};
    for (const Case& c : cases) {
        const RgbaImage ours = filtered_image(
            profile_, path, {{"tavik.color_key", {{"key_r", c.r}, {"key_g", c.g}, {"key_b", c.b}, {"tolerance", c.tolerance}}}});
        const RgbaImage peer = filtered_image(
            profile_, path, {{"avfilter.colorkey", {{"av.color", c.color}, {"av.similarity", c.similarity}}}});
        ASSERT_EQ(ours.width, 64);
        ASSERT_EQ(peer.width, 64);
        int keyed = 0;
        EXPECT_GE(keyed_iou(ours, peer, &keyed), 0.95) << c.color;
        EXPECT_GT(keyed, 50) << c.color;
    }
}

TEST_F(ColorKeyFilter, BadKeysFailBeforeTheFetchAndTheOperationIsAlwaysActive) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.color_key", nullptr);
    ASSERT_NE(filter, nullptr);
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindColorKey);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    for (const char* value : {"-1", "256"}) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "key_r", value);
        Upstream refused;
        EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1) << value;
        EXPECT_EQ(refused.asked_format, -1);
        active = 0;
        EXPECT_EQ(effect->operation(filter, frame, &op, &active), 1);
    }
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
