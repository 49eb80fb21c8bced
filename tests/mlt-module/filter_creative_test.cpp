#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tavik::module::test {
namespace {

class CreativeFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
        path_ = make_png("testsrc2=size=64x48", "creative_source").string();
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
    std::string path_;
};


TEST_F(CreativeFilter, FadeMatchesLutrgbAndSaturationMatchesALumaMix) {
    const RgbaImage faded = filtered_image(profile_, path_, {{"tavik.creative", {{"faded_film", "0.6"}}}});
    const std::string curve = "clip(round(val*" + number_text(1 - 0.3 * 0.6) + "+" + number_text(0.15 * 0.6 * 255) + "),0,255)";
    const RgbaImage faded_peer =
        filtered_image(profile_, path_, {{"avfilter.lutrgb", {{"av.r", curve}, {"av.g", curve}, {"av.b", curve}}}});
    ASSERT_EQ(faded.width, 64);
    ASSERT_EQ(faded_peer.width, 64);
    EXPECT_LE(max_rgb_difference(faded, faded_peer), 1);

    // Saturation s moves each channel toward the Rec.709 luma: a linear mix.
    const double s = 1.4;
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    const char* names[3] = {"r", "g", "b"};
    PropertyList mix;
    for (int out = 0; out < 3; ++out) {
        for (int in = 0; in < 3; ++in) {
            mix.emplace_back(std::string("av.") + names[out] + names[in],
                             number_text((1 - s) * weights[in] + (in == out ? s : 0.0)));
        }
    }
    const RgbaImage saturated = filtered_image(profile_, path_, {{"tavik.creative", {{"saturation", number_text(s)}}}});
    const RgbaImage saturated_peer = filtered_image(profile_, path_, {{"avfilter.colorchannelmixer", mix}});
    ASSERT_EQ(saturated.width, 64);
    EXPECT_LE(max_rgb_difference(saturated, saturated_peer), 1);
}

TEST_F(CreativeFilter, IdentityPassesThroughInvalidFailsAndPlansSharpenOnTheirOwn) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.creative", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "highlight_hue", 90.0);
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(filter, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);

    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindCreative);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 0);

    for (const auto& [name, value] : {std::pair{"sharpen", "5.5"}, std::pair{"saturation", "2.5"}}) {
        mlt_properties_set(properties, name, value);
        Upstream refused;
        EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1) << name;
        EXPECT_EQ(refused.asked_format, -1) << name;
        EXPECT_EQ(effect->operation(filter, frame, &op, &active), 1) << name;
    }
    mlt_properties_set_double(properties, "saturation", 1.0);
    mlt_properties_set_double(properties, "sharpen", 3.0);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    std::vector<uint16_t> step(8 * 4, 65535);
    for (int x = 0; x < 4; ++x) step[x * 4] = step[x * 4 + 1] = step[x * 4 + 2] = 20000;
    EXPECT_EQ(effect->apply_cpu(step.data(), 8, 1, &op), 0);
    EXPECT_LT(step[3 * 4], 20000);
    EXPECT_EQ(step[0], 20000);
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
