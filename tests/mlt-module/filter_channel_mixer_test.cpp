// The channel mixer and the Cineon converter share their frame path.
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

class FullRangeFilters : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_filter make(const char* service) {
        mlt_filter filter = mlt_factory_filter(profile_, service, nullptr);
        EXPECT_NE(filter, nullptr) << service;
        return filter;
    }
    mlt_profile profile_ = nullptr;
};

TEST_F(FullRangeFilters, ChannelMixerMatchesColorchannelmixer) {
    const auto path = make_png("testsrc2=size=64x48", "mixer_source").string();
    const char* weights[][3] = {{"0.5", "0.4", "0.3"}, {"1.5", "-0.7", "0"}, {"0", "0", "-2"}};
    for (const auto& w : weights) {
        const RgbaImage ours = filtered_image(
            profile_, path, {{"tavik.channel_mixer", {{"red_red", w[0]}, {"red_green", w[1]}, {"red_blue", w[2]}}}});
        const RgbaImage peer = filtered_image(
            profile_, path, {{"avfilter.colorchannelmixer", {{"av.rr", w[0]}, {"av.rg", w[1]}, {"av.rb", w[2]}}}});
        ASSERT_EQ(ours.width, 64);
        EXPECT_LE(max_rgb_difference(ours, peer), 1) << w[0] << " " << w[1] << " " << w[2];
    }
}

TEST_F(FullRangeFilters, CineonMatchesLutrgbGivenTheTransfer) {
    const auto path = make_png("smptebars=size=64x48", "cineon_source").string();
    const double e = std::pow(10.0, (95.0 - 685.0) * 0.002 / 0.6);
    char log_to_linear[256];
    std::snprintf(log_to_linear, sizeof log_to_linear,
                  "trunc(255*clip(pow(max((pow(10,(val/255*1023-685)*0.002/0.6)-%.17g)/(1-%.17g),0),1/1.7),0,1)+0.5)",
                  e, e);
    const RgbaImage ours = filtered_image(profile_, path, {{"tavik.cineon", {}}});
    const RgbaImage peer = filtered_image(
        profile_, path, {{"avfilter.lutrgb", {{"av.r", log_to_linear}, {"av.g", log_to_linear}, {"av.b", log_to_linear}}}});
    ASSERT_EQ(ours.width, 64);
    EXPECT_LE(max_rgb_difference(ours, peer), 1);
}

TEST_F(FullRangeFilters, LinearWorkingZeroAlwaysAsksForRgbaAndMarksFullRange) {
    for (const char* service : {"tavik.channel_mixer", "tavik.cineon"}) {
        mlt_filter filter = make(service);
        mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "red_red", 0.5);
        Upstream upstream;
        const FilterRun run = run_filter_image(filter, upstream, mlt_image_yuv422p16);
        EXPECT_EQ(run.status, 0) << service;
        EXPECT_EQ(upstream.asked_format, mlt_image_rgba) << service;
        EXPECT_EQ(upstream.asked_writable, 1) << service;
        EXPECT_TRUE(run.full_range) << service;
        mlt_filter_close(filter);
    }
}

TEST_F(FullRangeFilters, MixerIdentityIsUnmarkedAndInvalidSettingsFailBeforeTheFetch) {
    mlt_filter mixer = make("tavik.channel_mixer");
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    const FilterRun identity = run_filter_image(mixer, untouched, mlt_image_yuv422);
    EXPECT_EQ(identity.status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);
    EXPECT_FALSE(identity.full_range);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(mixer), "red_red", 2.0000001);
    Upstream refused;
    EXPECT_EQ(run_filter_image(mixer, refused, mlt_image_rgba).status, 1);
    EXPECT_EQ(refused.asked_format, -1);
    mlt_filter_close(mixer);

    mlt_filter cineon = make("tavik.cineon");
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(cineon), "ten_bit_black_point", 685);
    EXPECT_EQ(run_filter_image(cineon, refused, mlt_image_rgba).status, 1);
    EXPECT_EQ(refused.asked_format, -1);
    mlt_filter_close(cineon);
}

TEST_F(FullRangeFilters, OperationsAndTheirOutputMark) {
    mlt_filter mixer = make("tavik.channel_mixer");
    mlt_filter cineon = make("tavik.cineon");
    mlt_frame frame = mlt_frame_init(nullptr);
    const tavik_gpu_effect* mixer_effect = tavik_gpu_effect_for_kind(kGpuOpKindChannelMixer);
    const tavik_gpu_effect* cineon_effect = tavik_gpu_effect_for_kind(kGpuOpKindCineon);
    ASSERT_NE(mixer_effect, nullptr);
    ASSERT_NE(cineon_effect, nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(mixer_effect->operation(mixer, frame, &op, &active), 0);
    EXPECT_EQ(active, 0); // defaults are the identity
    EXPECT_EQ(cineon_effect->operation(cineon, frame, &op, &active), 0);
    EXPECT_EQ(active, 1); // the converter has no identity
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    cineon_effect->mark_output(frame, &op, 4, 2);
    EXPECT_EQ(mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "full_range"), 1);
    mlt_frame_close(frame);
    mlt_filter_close(mixer);
    mlt_filter_close(cineon);
}

} // namespace
} // namespace tavik::module::test
