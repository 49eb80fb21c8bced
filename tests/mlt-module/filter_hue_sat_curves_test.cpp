#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module::test {
namespace {

std::string flat(const char* value) {
    std::string text;
    for (int k = 0; k < 256; ++k) {
        text += k == 0 ? "" : ",";
        text += value;
    }
    return text;
}

constexpr const char* kNames[5] = {"hue_vs_sat", "hue_vs_hue", "hue_vs_luma", "luma_vs_sat", "sat_vs_sat"};

class HueSatCurvesFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    PropertyList neutral_except(const char* name, const std::string& text) const {
        PropertyList list;
        for (const char* curve : kNames) list.emplace_back(curve, curve == std::string(name) ? text : flat("0.5"));
        return list;
    }
    mlt_profile profile_ = nullptr;
};

TEST_F(HueSatCurvesFilter, SaturationGainMatchesHuesaturation) {
    const auto path = make_png("testsrc2=size=64x48", "hue_sat_source").string();
    struct Case {
        const char* gain;
        const char* peer;
    };
    for (const Case c : {Case{"0.6", "0.2"}, Case{"0.4", "-0.2"}}) {
        const RgbaImage ours =
            filtered_image(profile_, path, {{"tavik.hue_sat_curves", neutral_except("hue_vs_sat", flat(c.gain))}});
        const RgbaImage peer = filtered_image(profile_, path, {{"avfilter.huesaturation", {{"av.saturation", c.peer}}}});
        ASSERT_EQ(ours.width, 64);
        ASSERT_EQ(peer.width, 64);
        EXPECT_GE(psnr_rgb(ours, peer), 30.0) << c.gain;
    }
}

TEST_F(HueSatCurvesFilter, IdentityPassesThroughBadTextsFailBeforeTheFetch) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.hue_sat_curves", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    for (const char* name : kNames) mlt_properties_set(properties, name, flat("0.5").c_str());
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(filter, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);

    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindHueSatCurves);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 0);

    mlt_properties_set(properties, "sat_vs_sat", flat("0").c_str());
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    uint16_t red[4] = {65535, 0, 0, 1234};
    EXPECT_EQ(effect->apply_cpu(red, 1, 1, &op), 0);
    EXPECT_EQ(red[0], 32768); // grey at the lightness of pure red
    EXPECT_EQ(red[1], 32768);
    EXPECT_EQ(red[3], 1234);

    for (const std::string& bad : {flat("1.0000001"), flat("0.5") + ",0.5", flat("0.5").substr(4)}) {
        mlt_properties_set(properties, "hue_vs_hue", bad.c_str());
        Upstream refused;
        EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1);
        EXPECT_EQ(refused.asked_format, -1);
        EXPECT_EQ(effect->operation(filter, frame, &op, &active), 1);
    }
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
