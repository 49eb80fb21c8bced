#include "preview/descriptor/opacity.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tavik::preview::descriptor {
namespace {

TEST(NormalizedOpacity, FractionsPercentagesAndOutOfRangeValues) {
    struct Case {
        double value;
        float expected;
    };
    const Case cases[] = {
        {0.5, 0.5f},   {1.0, 1.0f},  {0.0, 0.0f},     {50.0, 0.5f},
        {100.0, 1.0f}, {150.0, 1.0f}, {-0.2, 0.0f},   {1.5, 0.015f},
        {std::numeric_limits<double>::quiet_NaN(), 0.0f}, {std::numeric_limits<double>::infinity(), 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(normalized_opacity(c.value), c.expected) << c.value;
    }
}

TEST(NormalizedOpacity, IsSampledAtTheClipTime) {
    const types::AnimatableValue<double> ramp =
        types::Animated<double>{{{{0, 1}, 0.0, {}}, {{2, 1}, 100.0, {}}}};
    EXPECT_FLOAT_EQ(normalized_opacity_at(ramp, 0.5), 0.25f) << "25 reads as a percentage";
    EXPECT_FLOAT_EQ(normalized_opacity_at(ramp, 0.01), 0.5f) << "0.5 is already a fraction";
}

}  // namespace
}  // namespace tavik::preview::descriptor
