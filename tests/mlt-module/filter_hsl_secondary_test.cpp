#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "hsl_secondary_pixels.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

class HslSecondaryFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
        path_ = make_png("testsrc2=size=64x48", "hsl_secondary_source").string();
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
    std::string path_;
};

TEST_F(HslSecondaryFilter, WholeSelectionSaturationMatchesHuesaturation) {
    for (const auto& [ours_value, peer_value] : {std::pair{"20", "0.2"}, std::pair{"-20", "-0.2"}}) {
        const RgbaImage ours =
            filtered_image(profile_, path_, {{"tavik.hsl_secondary", {{"saturation_adjustment", ours_value}}}});
        const RgbaImage peer =
            filtered_image(profile_, path_, {{"avfilter.huesaturation", {{"av.saturation", peer_value}}}});
        ASSERT_EQ(ours.width, 64);
        ASSERT_EQ(peer.width, 64);
        EXPECT_GE(psnr_rgb(ours, peer), 30.0) << ours_value;
    }
}

// The refined path runs as one call on the filter's planes; the same
// setting through the kernel on the source picture gives the same bytes.
TEST_F(HslSecondaryFilter, RefinedFramesEqualTheKernel) {
    const PropertyList setting = {{"hue_center", "120"}, {"hue_range", "80"}, {"hue_feather", "40"},
                                  {"denoise", "60"},     {"blur", "30"},      {"hue_shift", "90"}};
    const RgbaImage ours = filtered_image(profile_, path_, {{"tavik.hsl_secondary", setting}});
    RgbaImage expected = filtered_image(profile_, path_, {});
    ASSERT_EQ(ours.width, 64);
    ASSERT_EQ(expected.width, 64);
    const tavik_hsl_secondary_parameters p = {120, 80, 40, 50, 100, 0, 50, 100, 0, 60, 30, 90, 0, 0};
    tavik_hsl_secondary_workspace* workspace = tavik_hsl_secondary_workspace_new();
    ASSERT_EQ(tavik_hsl_secondary_rgba(expected.pixels.data(), 64, 48, 256, &p, workspace), 0);
    tavik_hsl_secondary_workspace_free(workspace);
    EXPECT_EQ(ours.pixels, expected.pixels);
}

TEST_F(HslSecondaryFilter, IdentityPassesThroughAndInvalidValuesFailBeforeTheFetch) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.hsl_secondary", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(filter, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);

    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindHslSecondary);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 0);

    mlt_properties_set_double(properties, "hue_center", 400);
    Upstream refused;
    EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1);
    EXPECT_EQ(refused.asked_format, -1);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 1);

    mlt_properties_set_double(properties, "hue_center", 0);
    mlt_properties_set_double(properties, "hue_range", 60);
    mlt_properties_set_double(properties, "hue_shift", 120);
    mlt_properties_set_double(properties, "blur", 10);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    std::vector<uint16_t> red = {65535, 0, 0, 65535, 65535, 0, 0, 65535};
    EXPECT_EQ(effect->apply_cpu(red.data(), 2, 1, &op), 0);
    EXPECT_EQ(red[0], 0);
    EXPECT_EQ(red[1], 65535);
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
