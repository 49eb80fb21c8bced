// Which present curve and secondary sections change nothing.

#include "effect_filters/color_neutrality.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::mlt_engine::compiler {
namespace {

types::Curve curve(std::vector<types::CurvePoint> points) { return types::Curve{std::move(points)}; }

types::RgbCurves all_rgb(const types::Curve& c) { return {c, c, c, c}; }

TEST(CurveHasFullValidDomain, Table) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        types::Curve curve;
        bool valid;
    };
    const Case cases[] = {
        {"diagonal", curve({{0, 0}, {1, 1}}), true},
        {"ends within 2^-52", curve({{1e-17, 0}, {1 - 1e-16, 1}}), true},
        {"empty", curve({}), false},
        {"single point", curve({{0, 0}}), false},
        {"starts late", curve({{0.001, 0}, {1, 1}}), false},
        {"ends early", curve({{0, 0}, {0.999, 1}}), false},
        {"repeated x", curve({{0, 0}, {0.5, 0.5}, {0.5, 0.5}, {1, 1}}), false},
        {"decreasing x", curve({{0, 0}, {0.6, 0.5}, {0.4, 0.5}, {1, 1}}), false},
        {"y above 1", curve({{0, 0}, {1, 1.0000001}}), false},
        {"NaN y", curve({{0, 0}, {0.5, nan}, {1, 1}}), false},
        {"NaN last x", curve({{0, 0}, {nan, 1}}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(curve_has_full_valid_domain(c.curve), c.valid) << c.name;
}

TEST(RgbCurvesNeutrality, DiagonalOnlyWithFullDomain) {
    EXPECT_TRUE(rgb_curves_are_semantically_neutral(std::nullopt));
    EXPECT_TRUE(rgb_curves_are_semantically_neutral(all_rgb(curve({{0, 0}, {1, 1}}))));
    EXPECT_TRUE(rgb_curves_are_semantically_neutral(all_rgb(curve({{0, 0}, {0.5, 0.5}, {1, 1}}))));
    EXPECT_FALSE(rgb_curves_are_semantically_neutral(all_rgb(curve({{0, 0}, {0.5, 0.5}, {0.5, 0.5}, {1, 1}}))));
    EXPECT_FALSE(rgb_curves_are_semantically_neutral(all_rgb(curve({{0, 0}, {1, 1.0000001}}))));
    types::RgbCurves one_empty = all_rgb(curve({{0, 0}, {1, 1}}));
    one_empty.blue = curve({});
    EXPECT_FALSE(rgb_curves_are_semantically_neutral(one_empty)) << "an empty curve lacks the full domain";
    types::RgbCurves bent = all_rgb(curve({{0, 0}, {1, 1}}));
    bent.green = curve({{0, 0}, {0.5, 0.6}, {1, 1}});
    EXPECT_FALSE(rgb_curves_are_semantically_neutral(bent));
}

TEST(HueSatCurvesNeutrality, FlatAtTheMiddleLine) {
    const types::Curve flat = curve({{0, 0.5}, {1, 0.5}});
    types::HueSatCurves curves{flat, flat, flat, flat, flat};
    EXPECT_TRUE(hue_sat_curves_are_semantically_neutral(std::nullopt));
    EXPECT_TRUE(hue_sat_curves_are_semantically_neutral(curves));
    EXPECT_TRUE(hue_sat_curves_are_semantically_neutral(types::HueSatCurves::neutral()));
    for (types::Curve types::HueSatCurves::*member :
         {&types::HueSatCurves::hue_vs_sat, &types::HueSatCurves::hue_vs_hue, &types::HueSatCurves::hue_vs_luma,
          &types::HueSatCurves::luma_vs_sat, &types::HueSatCurves::sat_vs_sat}) {
        types::HueSatCurves raised = curves;
        raised.*member = curve({{0, 0.5}, {1, 0.6}});
        EXPECT_FALSE(hue_sat_curves_are_semantically_neutral(raised));
    }
}

TEST(HslSecondaryNeutrality, OnlyTheCorrectionsCount) {
    types::HslSecondary hsl{{120, 30, 10}, {50, 50, 5}, {40, 20, 5}, 80, 60, 0, 0, 0};
    EXPECT_TRUE(hsl_secondary_is_semantically_neutral(std::nullopt));
    EXPECT_TRUE(hsl_secondary_is_semantically_neutral(hsl));
    hsl.lightness = 0.000001;
    EXPECT_FALSE(hsl_secondary_is_semantically_neutral(hsl));
    hsl.lightness = 0;
    hsl.hue_shift = std::nan("");
    EXPECT_FALSE(hsl_secondary_is_semantically_neutral(hsl));
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
