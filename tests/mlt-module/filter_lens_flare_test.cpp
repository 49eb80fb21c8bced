#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/golden_png.hpp"
#include "mlt-module/support/still_fixture.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <cstring>

namespace tavik::module::test {
namespace {

using LensFlareFilter = StillFixture;

TEST_F(LensFlareFilter, MatchesItsGoldenPictures) {
    for (const char* type : {"0", "1", "2"}) {
        const RgbaImage out = through("tavik.lens_flare",
                                      {{"center_x", "0.3"}, {"center_y", "0.35"}, {"brightness", "120"}, {"lens_type", type}});
        ASSERT_EQ(out.width, 64);
        EXPECT_EQ(golden_difference(out, std::string("lens_flare_type_") + type), "");
    }
}

TEST_F(LensFlareFilter, DarkFlarePassesThroughAndBadSettingsFail) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.lens_flare", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "brightness", 0);
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(filter, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindLensFlare);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 0);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "brightness", 50);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    Upstream lit;
    EXPECT_TRUE(run_filter_image(filter, lit, mlt_image_rgba).full_range);
    effect->mark_output(frame, &op, 4, 2);
    EXPECT_EQ(mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "full_range"), 1);
    mlt_frame_close(frame);
    mlt_filter_close(filter);
    EXPECT_EQ(status_of("tavik.lens_flare", {{"lens_type", "3"}}), 1);
    EXPECT_EQ(status_of("tavik.lens_flare", {{"center_x", "1.2"}}), 1);
    EXPECT_EQ(status_of("tavik.lens_flare", {{"brightness", "301"}}), 1);
}

} // namespace
} // namespace tavik::module::test
