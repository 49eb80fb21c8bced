// The curve sampler and the two curve stages of the grade.

#include "effect_filters/color_filters/curves.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tavik::mlt_engine::compiler::color_filters {
namespace {

namespace vf = mlt::timeline::video_filter;

types::Curve curve(std::vector<types::CurvePoint> points) { return types::Curve{std::move(points)}; }

std::vector<double> sample(const types::Curve& c) {
    auto out = sample_monotone_curve(c, "master", "clip");
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? *out : std::vector<double>{};
}

TEST(SampleMonotoneCurve, DiagonalIsTheIdentity) {
    const auto s = sample(curve({{0, 0}, {1, 1}}));
    ASSERT_EQ(s.size(), kCurveSamples);
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], static_cast<double>(i) / 255, 1e-15) << i;
}

TEST(SampleMonotoneCurve, AFlatTailNeverRisesAboveIt) {
    // Secants 1 and 0 meet at the middle point: its tangent is 0.
    const auto s = sample(curve({{0, 0}, {0.5, 0.5}, {1, 0.5}}));
    ASSERT_EQ(s.size(), kCurveSamples);
    for (const double v : s) EXPECT_LE(v, 0.5);
    EXPECT_EQ(s.back(), 0.5);
}

TEST(SampleMonotoneCurve, ASteepStepStaysMonotoneAndInRange) {
    const auto s = sample(curve({{0, 0}, {0.5, 0}, {0.51, 1}, {1, 1}}));
    ASSERT_EQ(s.size(), kCurveSamples);
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_GE(s[i], 0);
        EXPECT_LE(s[i], 1);
        if (i > 0) {
            EXPECT_GE(s[i], s[i - 1]) << i;
        }
    }
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[255], 1);
}

// Generated rising points on the sample grid: the table never falls, stays
// in 0..1, and passes exactly through every knot.
TEST(SampleMonotoneCurve, GeneratedMonotonePointsGiveMonotoneSamplesExactAtTheKnots) {
    std::mt19937 random(4242);
    for (int round = 0; round < 500; ++round) {
        const int interior = std::uniform_int_distribution<int>(0, 8)(random);
        std::vector<int> grid{0, 255};
        std::uniform_int_distribution<int> cell(1, 254);
        for (int i = 0; i < interior; ++i) grid.push_back(cell(random));
        std::ranges::sort(grid);
        grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
        std::vector<double> ys;
        std::uniform_real_distribution<double> unit(0, 1);
        for (std::size_t i = 0; i < grid.size(); ++i) ys.push_back(unit(random));
        std::ranges::sort(ys);
        if (round % 5 == 0) ys[ys.size() / 2] = ys[ys.size() / 2 - 1];  // a flat stretch too
        types::Curve c;
        for (std::size_t i = 0; i < grid.size(); ++i) c.points.push_back({grid[i] / 255.0, ys[i]});

        const auto s = sample(c);
        ASSERT_EQ(s.size(), kCurveSamples);
        for (std::size_t i = 0; i < s.size(); ++i) {
            ASSERT_GE(s[i], 0) << round;
            ASSERT_LE(s[i], 1) << round;
            if (i > 0) {
                ASSERT_GE(s[i], s[i - 1]) << "round " << round << " sample " << i;
            }
        }
        for (std::size_t k = 0; k < grid.size(); ++k) ASSERT_EQ(s[grid[k]], ys[k]) << "round " << round << " knot " << k;
    }
}

TEST(SampleMonotoneCurve, RefusesCurvesWithoutTheFullDomain) {
    const std::string reason =
        "color curve is invalid (clip 7): hue_vs_luma must contain finite 0..1 points from x=0 through x=1 in "
        "strictly increasing order";
    const std::vector<types::Curve> bad = {
        curve({{0, 0}}),
        curve({{0.001, 0}, {1, 1}}),
        curve({{0, 0}, {0.5, 1.2}, {1, 1}}),
        curve({{0, 0}, {0.5, 0.2}, {0.5, 0.3}, {1, 1}}),
        curve({{0, 0}, {0.5, std::nan("")}, {1, 1}}),
        curve({}),
    };
    for (const types::Curve& c : bad) {
        auto out = sample_monotone_curve(c, "hue_vs_luma", "clip 7");
        ASSERT_FALSE(out);
        EXPECT_TRUE(out.error().is<compile_error_kind::InvalidColorCurve>());
        EXPECT_EQ(out.error().message(), reason);
    }
}

TEST(CurveStages, NeutralOrAbsentSectionsGiveNoFilter) {
    types::ColorOps grade;
    EXPECT_FALSE(*compile_rgb_curves_filter(grade, "c"));
    EXPECT_FALSE(*compile_hue_sat_curves_filter(grade, "c"));
    const types::Curve diagonal = curve({{0, 0}, {0.5, 0.5}, {1, 1}});
    grade.rgb_curves = types::RgbCurves{diagonal, diagonal, diagonal, diagonal};
    grade.hue_sat_curves = types::HueSatCurves::neutral();
    EXPECT_FALSE(*compile_rgb_curves_filter(grade, "c"));
    EXPECT_FALSE(*compile_hue_sat_curves_filter(grade, "c"));
}

TEST(CurveStages, SampleEveryCurveInOrder) {
    types::ColorOps grade;
    const types::Curve diagonal = curve({{0, 0}, {1, 1}});
    grade.rgb_curves = types::RgbCurves{diagonal, curve({{0, 0.2}, {1, 1}}), diagonal, diagonal};
    auto rgb = compile_rgb_curves_filter(grade, "c");
    ASSERT_TRUE(rgb && *rgb);
    const auto* tables = (*rgb)->as<vf::RgbCurves>();
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->red.front(), 0.2);
    EXPECT_EQ(tables->master.front(), 0);
    EXPECT_EQ(tables->blue.size(), kCurveSamples);

    grade.hue_sat_curves = types::HueSatCurves::neutral();
    grade.hue_sat_curves->luma_vs_sat = curve({{0, 0.5}, {1, 0.9}});
    auto hs = compile_hue_sat_curves_filter(grade, "c");
    ASSERT_TRUE(hs && *hs);
    const auto* hs_tables = (*hs)->as<vf::HueSaturationCurves>();
    ASSERT_TRUE(hs_tables);
    EXPECT_EQ(hs_tables->luma_vs_sat.back(), 0.9);
    EXPECT_EQ(hs_tables->hue_vs_sat.back(), 0.5);
}

TEST(CurveStages, AnEmptyCurveInAPresentSectionFailsWithItsName) {
    types::ColorOps grade;
    const types::Curve diagonal = curve({{0, 0}, {1, 1}});
    grade.rgb_curves = types::RgbCurves{diagonal, diagonal, curve({}), diagonal};
    auto rgb = compile_rgb_curves_filter(grade, "owner");
    ASSERT_FALSE(rgb);
    EXPECT_EQ(rgb.error().message(),
              "color curve is invalid (owner): green must contain finite 0..1 points from x=0 through x=1 in "
              "strictly increasing order");
    grade.hue_sat_curves = types::HueSatCurves::neutral();
    grade.hue_sat_curves->sat_vs_sat = curve({{0, 0.5}});
    auto hs = compile_hue_sat_curves_filter(grade, "owner");
    ASSERT_FALSE(hs);
    EXPECT_NE(hs.error().message().find("sat_vs_sat must contain"), std::string::npos);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::color_filters
