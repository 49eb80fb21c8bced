// The whole grade in stack order, with the count of filters a mask covers.

#include "effect_filters/color_grade.hpp"

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace vf = mlt::timeline::video_filter;

using testing::clock30;
using testing::fixed;

TEST(CompileColorGradeFilters, AnEmptyGradeGivesNoFilters) {
    auto out = compile_color_grade_filters(types::ColorOps{}, "clip", clock30());
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->filters.empty());
    EXPECT_EQ(out->grade_filter_count, 0u);
}

TEST(CompileColorGradeFilters, EveryStageInOrderWithTheLutLastAndUncounted) {
    types::ColorOps grade;
    grade.input_lut = "linear-to-srgb";
    grade.vignette = types::Vignette{fixed(-20), std::nullopt, std::nullopt, std::nullopt};
    grade.hsl_secondary = types::HslSecondary{{120, 30, 10}, {50, 40, 5}, {60, 20, 5}, 0, 0, 15, 0, 0};
    grade.offset = types::ColorWheelValue{0, 0, 10};
    grade.midtone_color = types::ColorWheelValue{30, 20, 0};
    grade.hue_sat_curves = types::HueSatCurves::neutral();
    grade.hue_sat_curves->hue_vs_hue.points = {{0, 0.5}, {1, 0.7}};
    grade.rgb_curves = types::RgbCurves{};
    for (types::Curve* c : {&grade.rgb_curves->master, &grade.rgb_curves->red, &grade.rgb_curves->green,
                            &grade.rgb_curves->blue}) {
        c->points = {{0, 0.1}, {1, 1}};
    }
    grade.creative = types::Creative{};
    grade.creative->vibrance = fixed(30);
    grade.blacks = fixed(5);
    grade.exposure = fixed(1);

    auto out = compile_color_grade_filters(grade, "clip", clock30());
    ASSERT_TRUE(out) << out.error().message();
    const auto& f = out->filters;
    ASSERT_EQ(f.size(), 10u);
    EXPECT_TRUE(f[0].is<vf::BasicColor>());
    EXPECT_TRUE(f[1].is<vf::Tone>());
    EXPECT_TRUE(f[2].is<vf::CreativeAdjustments>());
    EXPECT_TRUE(f[3].is<vf::RgbCurves>());
    EXPECT_TRUE(f[4].is<vf::HueSaturationCurves>());
    EXPECT_TRUE(f[5].is<vf::ColorWheels>());
    EXPECT_TRUE(f[6].is<vf::Primaries>());
    EXPECT_TRUE(f[7].is<vf::HslSecondary>());
    EXPECT_TRUE(f[8].is<vf::Vignette>());
    EXPECT_TRUE(f[9].is<vf::InputLut1d>());
    EXPECT_EQ(out->grade_filter_count, 9u);
}

TEST(CompileColorGradeFilters, TheFirstFailingStageEndsTheGrade) {
    types::ColorOps grade;
    grade.brightness = fixed(10);
    grade.highlight_color = types::ColorWheelValue{0, 200, 0};
    grade.input_lut = "/no/such/file.cube";
    auto out = compile_color_grade_filters(grade, "clip 1", clock30());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "MLT migration does not yet support Color Wheels highlights (clip 1)");

    grade.highlight_color.reset();
    auto lut = compile_color_grade_filters(grade, "clip 1", clock30());
    ASSERT_FALSE(lut);
    EXPECT_TRUE(lut.error().is<compile_error_kind::InvalidInputLut>());
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
