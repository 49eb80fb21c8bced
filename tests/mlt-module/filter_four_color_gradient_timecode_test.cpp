#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/golden_png.hpp"
#include "mlt-module/support/still_fixture.hpp"
#include "mlt-module/support/upstream_frame.hpp"

namespace tavik::module::test {
namespace {

using FourColorGradientFilter = StillFixture;

TEST_F(FourColorGradientFilter, SoftLightGradientMatchesItsGoldenPicture) {
    const RgbaImage out = through("tavik.four_color_gradient",
                                  {{"opacity", "80"}, {"blending_mode", "3"}, {"jitter", "30"}, {"point_2_x", "0.9"}});
    ASSERT_EQ(out.width, 64);
    EXPECT_EQ(golden_difference(out, "four_color_gradient_80_3"), "");
}

TEST_F(FourColorGradientFilter, ZeroOpacityPassesThroughAndBadSettingsFail) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.four_color_gradient", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "opacity", 0);
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    const FilterRun run = run_filter_image(filter, untouched, mlt_image_yuv422);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "opacity", 50);
    Upstream painted;
    const FilterRun painted_run = run_filter_image(filter, painted, mlt_image_rgba);
    EXPECT_EQ(painted_run.status, 0);
    EXPECT_TRUE(painted_run.full_range);
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindFourColorGradient);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    mlt_frame_close(frame);
    mlt_filter_close(filter);
    EXPECT_EQ(status_of("tavik.four_color_gradient", {{"blending_mode", "23"}}), 1);
    EXPECT_EQ(status_of("tavik.four_color_gradient", {{"color_3_g", "300"}}), 1);
    EXPECT_EQ(status_of("tavik.four_color_gradient", {{"point_1_x", "-0.1"}}), 1);
}

class TimecodeFilter : public StillFixture {
protected:
    void SetUp() override {
        StillFixture::SetUp();
        profile_->width = 160;
        profile_->height = 120;
        source_ = make_png("testsrc2=size=160x120", "timecode_source").string();
    }
};

TEST_F(TimecodeFilter, DropFrameCounterMatchesItsGoldenPicture) {
    const RgbaImage out = through("tavik.timecode", {{"fps_num", "30000"}, {"fps_den", "1001"}, {"frame_offset", "1800"},
                                                     {"position", "8"}});
    ASSERT_EQ(out.width, 160);
    EXPECT_EQ(golden_difference(out, "timecode_drop_1800"), "");
}

TEST_F(TimecodeFilter, BadSettingsAndTooSmallPicturesFail) {
    EXPECT_EQ(status_of("tavik.timecode", {{"fps_num", "241"}}), 1);
    EXPECT_EQ(status_of("tavik.timecode", {{"position", "9"}}), 1);
    EXPECT_EQ(status_of("tavik.timecode", {{"frame_offset", "-5"}}), 1);
    EXPECT_EQ(status_of("tavik.timecode", {}), 0);
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.timecode", nullptr);
    ASSERT_NE(filter, nullptr);
    Upstream tiny; // 4 x 2: no room for the box
    EXPECT_EQ(run_filter_image(filter, tiny, mlt_image_rgba).status, 1);
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindTimecode);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    effect->mark_output(frame, &op, 160, 120);
    EXPECT_EQ(mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "full_range"), 1);
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
