#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tavik::module::test {
namespace {

class ColorToneFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
};

double knot(double v) { return std::floor(std::clamp(v, 0.0, 1.0) * 10000.0 + 0.5) / 10000.0; }

TEST_F(ColorToneFilter, MatchesCurvesThroughTheSameKnots) {
    const auto path = make_png("testsrc2=size=64x48", "tone_source").string();
    struct Case {
        double highlights, shadows, whites, blacks;
    };
    for (const Case c : {Case{40, -30, 0, 0}, Case{-50, 60, -80, 90}, Case{0, 0, -100, 100}}) {
        char knots[256];
        std::snprintf(knots, sizeof knots, "0/%.4f 0.25/%.4f 0.5/0.5 0.75/%.4f 1/%.4f", knot(0.0015 * c.blacks),
                      knot(0.25 + 0.002 * c.shadows + 0.0008 * c.blacks),
                      knot(0.75 + 0.002 * c.highlights + 0.0008 * c.whites), knot(1 + 0.0015 * c.whites));
        const RgbaImage ours = filtered_image(profile_, path,
                                              {{"tavik.color_tone",
                                                {{"highlights", std::to_string(c.highlights)},
                                                 {"shadows", std::to_string(c.shadows)},
                                                 {"whites", std::to_string(c.whites)},
                                                 {"blacks", std::to_string(c.blacks)}}}});
        const RgbaImage peer = filtered_image(profile_, path, {{"avfilter.curves", {{"av.master", knots}}}});
        ASSERT_EQ(ours.width, 64);
        ASSERT_EQ(peer.width, 64);
        EXPECT_LE(max_rgb_difference(ours, peer), 1) << knots;
    }
}

TEST_F(ColorToneFilter, IdentityPassesThroughAndInvalidValuesFailAfterTheFetch) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.color_tone", nullptr);
    ASSERT_NE(filter, nullptr);
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(filter, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);

    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindColorTone);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 0);

    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "whites", 100.0001);
    Upstream refused;
    refused.pixels[0] = 90;
    EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1);
    EXPECT_EQ(refused.asked_format, mlt_image_rgba); // fetched first
    EXPECT_EQ(refused.pixels[0], 90);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 1);

    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "whites", -20);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
