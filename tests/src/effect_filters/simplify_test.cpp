#include "effect_filters/simplify.hpp"

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler {
namespace {

using mlt::timeline::AutomationPoint;
using mlt::timeline::VideoTransformPoint;
using Points = std::vector<AutomationPoint>;

TEST(SimplifyLinearSamples, DropsOnlyPointsOnTheLineFromTheLastKeptOne) {
    EXPECT_EQ(simplify_linear_samples({{0, 0.0, 1}, {1, 1.0, 1}, {2, 2.0, 1}}), (Points{{0, 0.0, 1}, {2, 2.0, 1}}));
    EXPECT_EQ(simplify_linear_samples({{0, 0.0, 1}, {1, 5.0, 1}, {2, 0.0, 1}}),
              (Points{{0, 0.0, 1}, {1, 5.0, 1}, {2, 0.0, 1}}));
    EXPECT_EQ(simplify_linear_samples({{0, 3.0, 0}, {7, 1.0, 1}}), (Points{{0, 3.0, 0}, {7, 1.0, 1}}));
    EXPECT_TRUE(simplify_linear_samples({}).empty());
    // Kept entries keep their interpolation flag.
    EXPECT_EQ(simplify_linear_samples({{0, 0.0, 1}, {5, 1.0, 0}, {6, 1.0, 1}, {9, 1.0, 1}}),
              (Points{{0, 0.0, 1}, {5, 1.0, 0}, {9, 1.0, 1}}));
}

TEST(SimplifyLinearSamples, UnevenFrameGapsAndALongRamp) {
    EXPECT_EQ(simplify_linear_samples({{0, 0.0, 1}, {3, 3.0, 1}, {10, 10.0, 1}}), (Points{{0, 0.0, 1}, {10, 10.0, 1}}));
    Points ramp;
    for (std::uint32_t f = 0; f <= 3600; ++f) ramp.push_back({f, f / 3600.0, 1});
    EXPECT_EQ(simplify_linear_samples(ramp).size(), 2u);
}

TEST(SimplifyLinearSamples, GreedyAnchorKeepsASlowDrift) {
    // Each step drifts 1e-11 from a line the next point would predict, so a
    // point reappears once the accumulated drift passes the tolerance.
    Points drift;
    for (std::uint32_t f = 0; f < 50; ++f) drift.push_back({f, 1.0 + 1e-13 * f * f, 1});
    const auto kept = simplify_linear_samples(drift);
    EXPECT_GT(kept.size(), 2u);
    EXPECT_LT(kept.size(), drift.size());
    EXPECT_EQ(kept.front(), drift.front());
    EXPECT_EQ(kept.back(), drift.back());
}

TEST(SimplifyTransformPoints, AllElevenChannelsMustBeCollinear) {
    std::vector<VideoTransformPoint> points(3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        points[i].frame = i;
        points[i].translate_x = 0.1 * i;
    }
    EXPECT_EQ(simplify_transform_points(points).size(), 2u);
    points[1].crop_height = 0.9;  // one channel off the line keeps the point
    EXPECT_EQ(simplify_transform_points(points).size(), 3u);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
