// The lift, gamma, gain and offset wheels as the primary-grade filter.

#include "effect_filters/color_filters/primaries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effect_filters/color_filters/four_decimals.hpp"

namespace tavik::mlt_engine::compiler::color_filters {
namespace {

namespace vf = mlt::timeline::video_filter;
using Levels = mlt::timeline::PrimariesLevels;

TEST(FourDecimals, RoundsFromTheExactBinaryValue) {
    struct Case {
        double in;
        double out;
    };
    const Case cases[] = {
        {1.00004, 1.0},   {1.00005, 1.0001}, {0.571428571, 0.5714}, {-0.25, -0.25},
        {2.5e-5, 0.0},    {0.00015, 0.0001},  // 0.00015 is slightly below its decimal text
        {1e300, 1e300},   {123456.78905, 123456.7891},
    };
    for (const Case& c : cases) EXPECT_EQ(four_decimals(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(four_decimals(std::nan(""))));
    EXPECT_EQ(four_decimals(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

TEST(PrimariesLevels, LiftAndGainTable) {
    struct Case {
        const char* name;
        double lift;
        double gain;
        Levels expected;
    };
    const Case cases[] = {
        {"neutral", 0, 1, {0, 1, 0, 1}},
        {"gain 2", 0, 2, {0, 0.5, 0, 1}},
        {"gain 1.75", 0, 1.75, {0, 0.5714, 0, 1}},
        {"gain 0.5", 0, 0.5, {0, 1, 0, 0.5}},
        {"lift -0.25", -0.25, 1, {0.25, 1, 0, 1}},
        {"lift 0.3", 0.3, 1, {0, 1, 0.3, 1}},
        {"gain 0 darkens fully", 0, 0, {0, 1, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(primaries_levels(c.lift, c.gain), c.expected) << c.name;
}

types::ColorOps wheels(std::optional<types::ColorWheelValue> lift, std::optional<types::ColorWheelValue> gamma,
                       std::optional<types::ColorWheelValue> gain, std::optional<types::ColorWheelValue> offset) {
    types::ColorOps grade;
    grade.lift = lift;
    grade.gamma = gamma;
    grade.gain = gain;
    grade.offset = offset;
    return grade;
}

vf::Primaries compiled_primaries(const types::ColorOps& grade) {
    auto out = compile_primaries_filter(grade, "clip");
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    if (!out || !*out || !(*out)->is<vf::Primaries>()) {
        ADD_FAILURE() << "no primaries filter";
        return {};
    }
    return *(*out)->as<vf::Primaries>();
}

TEST(CompilePrimariesFilter, NeutralWheelsGiveNoFilter) {
    EXPECT_FALSE(*compile_primaries_filter(types::ColorOps{}, "clip"));
    // Hues without saturation move nothing; a gamma within rounding of 1 is none.
    const types::ColorOps grade = wheels(types::ColorWheelValue{40, 0, 0}, types::ColorWheelValue{0, 0, 0.0066},
                                         types::ColorWheelValue{200, 0, 0}, types::ColorWheelValue{10, 0, 0});
    EXPECT_FALSE(*compile_primaries_filter(grade, "clip"));
}

TEST(CompilePrimariesFilter, LiftAndGainBecomeLevels) {
    const vf::Primaries lifted = compiled_primaries(wheels(types::ColorWheelValue{0, 0, -50}, {}, {}, {}));
    for (const Levels& l : lifted.levels) EXPECT_EQ(l, (Levels{0.25, 1, 0, 1}));
    EXPECT_TRUE(std::holds_alternative<mlt::timeline::primaries_gamma::Neutral>(lifted.gamma));

    // Full red gain saturation at full brightness: red 1.5 × 7/6, the others 1.5 × 11/12.
    const vf::Primaries gained = compiled_primaries(wheels({}, {}, types::ColorWheelValue{0, 100, 100}, {}));
    EXPECT_EQ(gained.levels[0], (Levels{0, four_decimals(1 / 1.75), 0, 1}));
    EXPECT_EQ(gained.levels[1], (Levels{0, four_decimals(1 / 1.375), 0, 1}));
    EXPECT_EQ(gained.offsets, (std::array<double, 3>{0, 0, 0}));
}

TEST(CompilePrimariesFilter, GammaUniformPerChannelOrNone) {
    // Brightness b gives a gamma master of 1 + 0.6 b / 100.
    const vf::Primaries uniform = compiled_primaries(wheels({}, types::ColorWheelValue{0, 0, 100.0 / 3}, {}, {}));
    const auto* u = std::get_if<mlt::timeline::primaries_gamma::Uniform>(&uniform.gamma);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->value, 1.2);

    const vf::Primaries per_channel = compiled_primaries(wheels({}, types::ColorWheelValue{240, 32.43, 38.89}, {}, {}));
    const auto* p = std::get_if<mlt::timeline::primaries_gamma::PerChannel>(&per_channel.gamma);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->red, 1.2, 1e-3);
    EXPECT_EQ(p->red, p->green);
    EXPECT_NEAR(p->blue, 1.3, 1e-3);
    EXPECT_NE(p->blue, four_decimals(p->blue)) << "per-channel gammas are not rounded";
}

TEST(CompilePrimariesFilter, OffsetAddsItsMasterToEachChannel) {
    const vf::Primaries out = compiled_primaries(wheels({}, {}, {}, types::ColorWheelValue{0, 100, 25}));
    EXPECT_EQ(out.offsets[0], four_decimals(1.0 / 6 + 0.1));
    EXPECT_EQ(out.offsets[1], four_decimals(-1.0 / 12 + 0.1));
    EXPECT_EQ(out.offsets[2], out.offsets[1]);
}

TEST(CompilePrimariesFilter, NonFiniteWheelsAreRefusedByName) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        types::ColorOps grade;
        const char* text;
    };
    const Case cases[] = {
        {wheels(types::ColorWheelValue{nan, 0, 0}, {}, {}, {}),
         "color parameters are invalid (clip): Primaries lift wheel is not finite"},
        {wheels({}, types::ColorWheelValue{0, inf, 0}, {}, {}),
         "color parameters are invalid (clip): Primaries gamma wheel is not finite"},
        {wheels({}, {}, types::ColorWheelValue{0, 0, -inf}, {}),
         "color parameters are invalid (clip): Primaries gain wheel is not finite"},
        {wheels(types::ColorWheelValue{0, 0, 0}, {}, {}, types::ColorWheelValue{0, nan, 0}),
         "color parameters are invalid (clip): Primaries offset wheel is not finite"},
    };
    for (const Case& c : cases) {
        auto out = compile_primaries_filter(c.grade, "clip");
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), c.text);
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::color_filters
