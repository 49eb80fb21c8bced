// The HSL secondary: editor-domain checks, neutrality and the fourteen numbers.

#include "effect_filters/color_filters/hsl_secondary.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::mlt_engine::compiler::color_filters {
namespace {

namespace vf = mlt::timeline::video_filter;

types::ColorOps with(types::HslSecondary hsl) {
    types::ColorOps grade;
    grade.hsl_secondary = hsl;
    return grade;
}

const types::HslSecondary kValid{{120, 30, 10}, {50, 40, 5}, {60, 20, 5}, 10, 20, 15, -30, 25};

TEST(CompileHslSecondaryFilter, PassesTheNumbersUnchanged) {
    auto out = compile_hsl_secondary_filter(with(kValid), "clip");
    ASSERT_TRUE(out && *out);
    EXPECT_EQ(*(*out)->as<vf::HslSecondary>(), (vf::HslSecondary{120, 30, 10, 50, 40, 5, 60, 20, 5, 10, 20, 15, -30, 25}));
}

TEST(CompileHslSecondaryFilter, AbsentOrWithoutCorrectionsGivesNothing) {
    EXPECT_FALSE(*compile_hsl_secondary_filter(types::ColorOps{}, "clip"));
    types::HslSecondary selection_only = kValid;
    selection_only.hue_shift = selection_only.saturation = selection_only.lightness = 0;
    EXPECT_FALSE(*compile_hsl_secondary_filter(with(selection_only), "clip"));
}

TEST(CompileHslSecondaryFilter, EveryNumberOutsideItsDomainIsRefused) {
    using H = types::HslSecondary;
    struct Case {
        const char* name;
        void (*spoil)(H&);
    };
    const Case cases[] = {
        {"hue centre 361", [](H& h) { h.hue.center = 361; }},
        {"hue feather NaN", [](H& h) { h.hue.feather = std::nan(""); }},
        {"saturation range -1", [](H& h) { h.saturation_range.range = -1; }},
        {"luminance centre 101", [](H& h) { h.luminance.center = 101; }},
        {"denoise 100.5", [](H& h) { h.denoise = 100.5; }},
        {"blur -0.1", [](H& h) { h.blur = -0.1; }},
        {"hue shift 181", [](H& h) { h.hue_shift = 181; }},
        {"saturation -101", [](H& h) { h.saturation = -101; }},
        {"lightness inf", [](H& h) { h.lightness = INFINITY; }},
    };
    for (const Case& c : cases) {
        H hsl = kValid;
        c.spoil(hsl);
        auto out = compile_hsl_secondary_filter(with(hsl), "clip");
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error().message(),
                  "color parameters are invalid (clip): HSL Secondary ranges or corrections are outside the editor "
                  "domain")
            << c.name;
    }
    H edges = kValid;
    edges.hue = {360, 0, 360};
    edges.hue_shift = -180;
    edges.lightness = 100;
    EXPECT_TRUE(compile_hsl_secondary_filter(with(edges), "clip")) << "the ends are inside";
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::color_filters
