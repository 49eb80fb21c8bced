// The three tonal colour wheels as one filter.

#include "effect_filters/color_wheels.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::mlt_engine::compiler {
namespace {

namespace vf = mlt::timeline::video_filter;

TEST(CompileColorWheelsFilter, ValuesAndTheNoChangeRule) {
    types::ColorOps grade;
    EXPECT_FALSE(*compile_color_wheels_filter(grade, "clip"));
    grade.shadow_color = types::ColorWheelValue{200, 0, 0};
    EXPECT_FALSE(*compile_color_wheels_filter(grade, "clip")) << "hues alone do not matter";
    grade.highlight_color = types::ColorWheelValue{360, 50, -25};
    auto out = compile_color_wheels_filter(grade, "clip");
    ASSERT_TRUE(out && *out);
    EXPECT_EQ(*(*out)->as<vf::ColorWheels>(), (vf::ColorWheels{200, 0, 360, 0, 0, 0.5, 0, 0, -0.25}));
}

TEST(CompileColorWheelsFilter, WheelsOutsideTheEditorDomainNameTheWheel) {
    using C = types::ColorOps;
    const std::pair<std::optional<types::ColorWheelValue> C::*, std::pair<types::ColorWheelValue, const char*>> cases[] = {
        {&C::shadow_color, {{0, 100.5, 0}, "MLT migration does not yet support Color Wheels shadows (clip)"}},
        {&C::midtone_color, {{-1, 10, 0}, "MLT migration does not yet support Color Wheels midtones (clip)"}},
        {&C::highlight_color, {{0, 10, 101}, "MLT migration does not yet support Color Wheels highlights (clip)"}},
        {&C::highlight_color, {{std::nan(""), 10, 0}, "MLT migration does not yet support Color Wheels highlights (clip)"}},
    };
    for (const auto& [member, c] : cases) {
        types::ColorOps grade;
        grade.*member = c.first;
        auto out = compile_color_wheels_filter(grade, "clip");
        ASSERT_FALSE(out) << c.second;
        EXPECT_EQ(out.error().message(), c.second);
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
