// The lift, gamma, gain and offset wheels as per-channel terms and back.

#include "bridge/lgg_wheel.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::state::compiler_convert_ops {
namespace {

namespace ast = taviklang::ast;
using Wheel = ast::LGGWheel;

TEST(ConvertLggWheel, Table) {
    struct Case {
        const char* name;
        types::ColorWheelValue wheel;
        LggWheelKind kind;
        Wheel expected;
    };
    const double sixth = 1.0 / 6;
    const double twelfth = 1.0 / 12;
    const Case cases[] = {
        {"red lift", {0, 100, 0}, LggWheelKind::Lift, {sixth, -twelfth, -twelfth, 0}},
        {"neutral gain, bright", {0, 0, 100}, LggWheelKind::Gain, {1, 1, 1, 1.5}},
        {"neutral gamma, dark", {123, 0, -100}, LggWheelKind::Gamma, {1, 1, 1, 0.4}},
        {"offset master", {0, 0, 50}, LggWheelKind::Offset, {0, 0, 0, 0.2}},
        {"saturation over 100 is limited", {240, 250, 0}, LggWheelKind::Lift, {-twelfth, -twelfth, sixth, 0}},
        {"negative hue wraps", {-120, 100, 0}, LggWheelKind::Lift, {-twelfth, -twelfth, sixth, 0}},
        {"brightness over 100 is limited", {0, 0, 300}, LggWheelKind::Lift, {0, 0, 0, 0.5}},
        {"tiny negative hue is sector 0", {-1e-14, 100, 0}, LggWheelKind::Lift, {sixth, -twelfth, -twelfth, 0}},
    };
    for (const Case& c : cases) {
        const Wheel w = convert_lgg_wheel(c.wheel, c.kind);
        ASSERT_TRUE(w.r && w.g && w.b && w.master) << c.name;
        EXPECT_NEAR(*w.r, *c.expected.r, 1e-12) << c.name;
        EXPECT_NEAR(*w.g, *c.expected.g, 1e-12) << c.name;
        EXPECT_NEAR(*w.b, *c.expected.b, 1e-12) << c.name;
        EXPECT_NEAR(*w.master, *c.expected.master, 1e-12) << c.name;
    }
    const Wheel bad = convert_lgg_wheel({std::nan(""), 50, 0}, LggWheelKind::Gain);
    EXPECT_TRUE(std::isnan(*bad.r)) << "a NaN hue is carried, never turned into a sector";
}

TEST(LggWheelToValue, Table) {
    struct Case {
        const char* name;
        Wheel wheel;
        LggWheelKind kind;
        types::ColorWheelValue expected;
    };
    const Case cases[] = {
        {"empty lift", {}, LggWheelKind::Lift, {0, 0, 0}},
        {"empty gamma", {}, LggWheelKind::Gamma, {0, 0, 0}},
        {"empty gain", {}, LggWheelKind::Gain, {0, 0, 0}},
        {"empty offset", {}, LggWheelKind::Offset, {0, 0, 0}},
        {"red lift", {0.1, {}, {}, {}}, LggWheelKind::Lift, {0, 40, 0}},
        {"blue lift", {{}, {}, 0.1, {}}, LggWheelKind::Lift, {240, 40, 0}},
        {"magenta lift wraps below 0", {0.2, {}, 0.1, {}}, LggWheelKind::Lift, {330, 80, 0}},
        {"green gain saturates", {{}, 1.25, {}, 1.5}, LggWheelKind::Gain, {120, 100, 100}},
        {"gamma master", {{}, {}, {}, 0.7}, LggWheelKind::Gamma, {0, 0, -50}},
        {"lift master clamps", {{}, {}, {}, 3}, LggWheelKind::Lift, {0, 0, 100}},
        {"offset master", {{}, {}, {}, -0.1}, LggWheelKind::Offset, {0, 0, -25}},
        {"grey is no hue", {0.3, 0.3, 0.3, {}}, LggWheelKind::Offset, {0, 0, 0}},
        {"bright neutral gain", {1, 1, 1, 1.5}, LggWheelKind::Gain, {0, 0, 100}},
    };
    for (const Case& c : cases) {
        const types::ColorWheelValue v = lgg_wheel_to_value(c.wheel, c.kind);
        EXPECT_NEAR(v.hue, c.expected.hue, 1e-9) << c.name;
        EXPECT_NEAR(v.saturation, c.expected.saturation, 1e-9) << c.name;
        EXPECT_NEAR(v.brightness, c.expected.brightness, 1e-9) << c.name;
    }
}

// Reading a converted wheel back gives the wheel the user set, for every
// kind, across the hue circle.
TEST(LggWheelToValue, InvertsConvertLggWheel) {
    for (const LggWheelKind kind : {LggWheelKind::Lift, LggWheelKind::Gamma, LggWheelKind::Gain, LggWheelKind::Offset}) {
        for (double hue = 0; hue < 360; hue += 7.5) {
            for (const double saturation : {5.0, 40.0, 100.0}) {
                for (const double brightness : {-100.0, -12.5, 0.0, 60.0}) {
                    const types::ColorWheelValue in{hue, saturation, brightness};
                    const types::ColorWheelValue back = lgg_wheel_to_value(convert_lgg_wheel(in, kind), kind);
                    EXPECT_NEAR(back.hue, hue, 1e-9) << hue << " " << saturation << " " << brightness;
                    EXPECT_NEAR(back.saturation, saturation, 1e-9);
                    EXPECT_NEAR(back.brightness, brightness, 1e-9);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavik::state::compiler_convert_ops
