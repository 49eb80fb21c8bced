#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/golden_png.hpp"
#include "mlt-module/support/still_fixture.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <string>

namespace tavik::module::test {
namespace {

// A still with a transparent surround, so the shadow can show.
class DropShadowFilter : public StillFixture {
protected:
    void SetUp() override {
        StillFixture::SetUp();
        source_ = make_png("color=c=black@0:s=64x48,format=rgba[bg];testsrc2=s=32x24[fg];[bg][fg]overlay=12:8[out0]",
                           "drop_shadow_source", "rgba")
                      .string();
    }
};

TEST_F(DropShadowFilter, SoftShadowMatchesItsGoldenPicture) {
    const RgbaImage out = through("tavik.drop_shadow", {{"direction", "135"}, {"distance", "6"}, {"softness", "3.5"},
                                                        {"opacity", "80"}, {"color_b", "90"}});
    ASSERT_EQ(out.width, 64);
    EXPECT_EQ(golden_difference(out, "drop_shadow_135_6_3.5"), "");
}

TEST_F(DropShadowFilter, OpaquePicturesPassAndBadSettingsFail) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.drop_shadow", nullptr);
    ASSERT_NE(filter, nullptr);
    Upstream opaque;
    opaque.pixels.assign(opaque.pixels.size(), 255);
    opaque.pixels[0] = 17;
    EXPECT_EQ(run_filter_image(filter, opaque, mlt_image_rgba).status, 0);
    EXPECT_EQ(opaque.pixels[0], 17);
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindDropShadow);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    mlt_frame_close(frame);
    mlt_filter_close(filter);
    for (const auto& [name, value] : {std::pair{"color_r", "256"}, std::pair{"color_g", "-1"},
                                      std::pair{"softness", "101"}, std::pair{"shadow_only", "2"}}) {
        EXPECT_EQ(status_of("tavik.drop_shadow", {{name, value}}), 1) << name;
    }
}

using LightingEffectsFilter = StillFixture;

TEST_F(LightingEffectsFilter, SpotMatchesItsGoldenPicture) {
    const RgbaImage out = through("tavik.lighting_effects", {{"center_x", "0.35"}, {"angle", "30"}, {"distance", "0.6"},
                                                             {"intensity", "80"}, {"color_b", "120"}});
    ASSERT_EQ(out.width, 64);
    EXPECT_EQ(golden_difference(out, "lighting_spot_30_0.6"), "");
}

TEST_F(LightingEffectsFilter, IdentityPassesThroughAndBadSettingsFail) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.lighting_effects", nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(mlt_properties_get_double(MLT_FILTER_PROPERTIES(filter), "sample_aspect"), 1.0);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "intensity", 0);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "ambient_level", 100);
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(filter, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindLightingEffects);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 0);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "intensity", 40);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    mlt_frame_close(frame);
    mlt_filter_close(filter);
    for (const auto& [name, value] : {std::pair{"light_type", "3"}, std::pair{"ambient_b", "256"},
                                      std::pair{"color_r", "-1"}, std::pair{"distance", "1.5"}}) {
        EXPECT_EQ(status_of("tavik.lighting_effects", {{name, value}}), 1) << name;
    }
}

} // namespace
} // namespace tavik::module::test
