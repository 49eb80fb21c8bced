#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/golden_png.hpp"
#include "mlt-module/support/still_fixture.hpp"
#include "mlt-module/support/upstream_frame.hpp"

namespace tavik::module::test {
namespace {

using MagnifyFilter = StillFixture;

TEST_F(MagnifyFilter, FeatheredLensMatchesItsGoldenPicture) {
    const RgbaImage out = through(
        "tavik.magnify",
        {{"center_x", "0.4"}, {"center_y", "0.55"}, {"magnification", "2.5"}, {"size", "18"}, {"feather", "6"}});
    ASSERT_EQ(out.width, 64);
    EXPECT_EQ(golden_difference(out, "magnify_2.5_18_6"), "");
}

TEST_F(MagnifyFilter, MagnificationOnePassesThroughAndBadSettingsFail) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.magnify", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "magnification", 1.0);
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(filter, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindMagnify);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 0);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    mlt_frame_close(frame);
    mlt_filter_close(filter);
    EXPECT_EQ(status_of("tavik.magnify", {{"magnification", "11"}}), 1);
    EXPECT_EQ(status_of("tavik.magnify", {{"shape", "2"}}), 1);
    EXPECT_EQ(status_of("tavik.magnify", {{"center_x", "1.5"}}), 1);
    EXPECT_EQ(status_of("tavik.magnify", {{"shape", "1"}}), 0);
}

} // namespace
} // namespace tavik::module::test
