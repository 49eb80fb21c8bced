#include "color_wheels_pixels.hpp"
#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tavik::module::test {
namespace {

class ColorWheelsFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
};


// colorbalance weighs its ranges by max + min, twice the lightness the
// wheels use, so the two agree only where both put a pixel wholly in the
// shadows (lightness below 0.104) or the highlights (above 0.792). The
// source keeps every pixel in one of those bands, in many colours.
TEST_F(ColorWheelsFilter, MatchesColorbalanceInTheBandsWhereTheirWeightsAgree) {
    const auto path = make_png("color=black:s=64x48,format=rgb24,"
                               "geq=r=if(gt(Y\\,23)\\,210+mod(X*7\\,46)\\,mod(X*5\\,27)):"
                               "g=if(gt(Y\\,23)\\,210+mod(X*3+Y\\,46)\\,mod(Y*5\\,27)):"
                               "b=if(gt(Y\\,23)\\,210+mod(Y*11\\,46)\\,mod(X+Y*3\\,27))",
                               "wheels_bands")
                          .string();
    const tavik_color_wheels_parameters block = {30.0, 0.5, 0.1, 150.0, 0.9, -0.3, 250.0, 0.6, -0.2, 0};
    float shifts[9];
    ASSERT_EQ(tavik_color_wheels_shifts(&block, shifts), 0);
    const char* peer_names[9] = {"av.rs", "av.gs", "av.bs", "av.rm", "av.gm", "av.bm", "av.rh", "av.gh", "av.bh"};
    PropertyList peer_properties;
    for (int i = 0; i < 9; ++i) peer_properties.emplace_back(peer_names[i], number_text(shifts[i]));
    const RgbaImage ours = filtered_image(profile_, path,
                                          {{"tavik.color_wheels",
                                            {{"shadow_hue", "30"},
                                             {"shadow_saturation", "0.5"},
                                             {"shadow_brightness", "0.1"},
                                             {"midtone_hue", "150"},
                                             {"midtone_saturation", "0.9"},
                                             {"midtone_brightness", "-0.3"},
                                             {"highlight_hue", "250"},
                                             {"highlight_saturation", "0.6"},
                                             {"highlight_brightness", "-0.2"}}}});
    const RgbaImage peer = filtered_image(profile_, path, {{"avfilter.colorbalance", peer_properties}});
    const RgbaImage source = filtered_image(profile_, path, {});
    ASSERT_EQ(ours.width, 64);
    ASSERT_EQ(peer.width, 64);
    EXPECT_GT(max_rgb_difference(ours, source), 50);
    EXPECT_LE(max_rgb_difference(ours, peer), 1);
}

TEST_F(ColorWheelsFilter, ChangingAWheelRebuildsTheCachedTable) {
    const auto path = make_png("testsrc2=size=64x48", "wheels_source").string();
    mlt_producer producer = mlt_factory_producer(profile_, "avformat", path.c_str());
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.color_wheels", nullptr);
    ASSERT_NE(producer, nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_producer_attach(producer, filter);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "midtone_brightness", 0.2);
    const RgbaImage first = fetch_rgba(producer, 0);
    mlt_properties_set_double(properties, "midtone_brightness", -0.2);
    const RgbaImage second = fetch_rgba(producer, 0);
    mlt_properties_set_double(properties, "midtone_brightness", 0.2);
    const RgbaImage again = fetch_rgba(producer, 0);
    mlt_producer_close(producer);
    mlt_filter_close(filter);
    ASSERT_EQ(first.width, 64);
    EXPECT_GT(max_rgb_difference(first, second), 20);
    EXPECT_EQ(first.pixels, again.pixels);
}

TEST_F(ColorWheelsFilter, IdentityPassesThroughAndInvalidValuesFailBeforeTheFetch) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.color_wheels", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "shadow_hue", 200.0);
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(filter, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);
    EXPECT_EQ(untouched.asked_writable, 0);

    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindColorWheels);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 0);

    for (const auto& [name, value] : {std::pair{"shadow_hue", "361"}, std::pair{"midtone_saturation", "1.5"}}) {
        mlt_properties_set(properties, name, value);
        Upstream refused;
        EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1) << name;
        EXPECT_EQ(refused.asked_format, -1) << name;
        EXPECT_EQ(effect->operation(filter, frame, &op, &active), 1) << name;
        mlt_properties_set(properties, name, "0");
    }

    mlt_properties_set_double(properties, "highlight_saturation", 0.4);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    uint16_t white[4] = {65535, 65535, 65535, 65535};
    EXPECT_EQ(effect->apply_cpu(white, 1, 1, &op), 0);
    EXPECT_EQ(white[0], 65535); // hue 0 pushes red up, already full
    EXPECT_LT(white[1], 65535);
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
