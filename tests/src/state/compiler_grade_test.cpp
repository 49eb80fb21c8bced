// Lift, gamma, gain and offset wheels as hue, saturation and brightness.

#include "state/compiler_grade.hpp"

#include <gtest/gtest.h>

namespace tavik::state::compiler_grade {
namespace {

using Wheel = taviklang::ast::LGGWheel;

TEST(LggWheelToValue, Table) {
    struct Case {
        const char* name;
        Wheel wheel;
        LggWheelIndex index;
        types::ColorWheelValue expected;
    };
    const Case cases[] = {
        {"empty lift", {}, LggWheelIndex::Lift, {0, 0, 0}},
        {"empty gamma", {}, LggWheelIndex::Gamma, {0, 0, 0}},
        {"empty gain", {}, LggWheelIndex::Gain, {0, 0, 0}},
        {"empty offset", {}, LggWheelIndex::Offset, {0, 0, 0}},
        {"red lift", {0.1, {}, {}, {}}, LggWheelIndex::Lift, {0, 40, 0}},
        {"blue lift", {{}, {}, 0.1, {}}, LggWheelIndex::Lift, {240, 40, 0}},
        {"magenta lift wraps below 0", {0.2, {}, 0.1, {}}, LggWheelIndex::Lift, {330, 80, 0}},
        {"green gain saturates", {{}, 1.25, {}, 1.5}, LggWheelIndex::Gain, {120, 100, 100}},
        {"gamma master", {{}, {}, {}, 0.7}, LggWheelIndex::Gamma, {0, 0, -50}},
        {"lift master clamps", {{}, {}, {}, 3}, LggWheelIndex::Lift, {0, 0, 100}},
        {"offset master", {{}, {}, {}, -0.1}, LggWheelIndex::Offset, {0, 0, -25}},
        {"grey is no hue", {0.3, 0.3, 0.3, {}}, LggWheelIndex::Offset, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const types::ColorWheelValue v = lgg_wheel_to_value(c.wheel, c.index);
        EXPECT_NEAR(v.hue, c.expected.hue, 1e-9) << c.name;
        EXPECT_NEAR(v.saturation, c.expected.saturation, 1e-9) << c.name;
        EXPECT_NEAR(v.brightness, c.expected.brightness, 1e-9) << c.name;
    }
}

}  // namespace
}  // namespace tavik::state::compiler_grade
