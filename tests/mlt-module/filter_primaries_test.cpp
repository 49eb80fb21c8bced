#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace tavik::module::test {
namespace {

class PrimariesFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
};

// The range line then the offset, as lutrgb sees a channel without gamma.
std::string curve(double in_min, double in_max, double out_min, double out_max, double offset) {
    const double a = std::round(in_min * 255), b = std::round(in_max * 255);
    const double c = std::round(out_min * 255), d = std::round(out_max * 255);
    char text[256];
    std::snprintf(text, sizeof text, "clip(trunc(min(clip(trunc(%g+(val-%g)*%.17g),0,255)+%.17g,255)),0,255)", c, a,
                  (d - c) / (b - a), offset * 0.7 * 255);
    return text;
}

TEST_F(PrimariesFilter, MatchesLutrgbGivenTheSameCurves) {
    const auto path = make_png("testsrc2=size=64x48", "primaries_source").string();
    const RgbaImage ours = filtered_image(profile_, path,
                                          {{"tavik.primaries",
                                            {{"red_in_min", "0.1"},
                                             {"red_in_max", "0.8"},
                                             {"green_out_min", "0.2"},
                                             {"green_offset", "-0.1"},
                                             {"blue_in_min", "0.9"},
                                             {"blue_in_max", "0.3"},
                                             {"blue_out_max", "0.7"}}}});
    const RgbaImage peer = filtered_image(profile_, path,
                                          {{"avfilter.lutrgb",
                                            {{"av.r", curve(0.1, 0.8, 0, 1, 0)},
                                             {"av.g", curve(0, 1, 0.2, 1, -0.1)},
                                             {"av.b", curve(0.9, 0.3, 0, 0.7, 0)}}}});
    ASSERT_EQ(ours.width, 64);
    EXPECT_LE(max_rgb_difference(ours, peer), 1);
}

TEST_F(PrimariesFilter, DefaultsPassThroughAndInvalidValuesFailBeforeTheFetch) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.primaries", nullptr);
    ASSERT_NE(filter, nullptr);
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(filter, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);

    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindPrimaries);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 0);

    mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter), "gamma_mode", 3);
    Upstream refused;
    EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1);
    EXPECT_EQ(refused.asked_format, -1);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 1);

    mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter), "gamma_mode", 1);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "red_gamma", 2.0);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
