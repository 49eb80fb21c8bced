#include "effect_filters/scalar_validation.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/effect_test_support.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using testing::key;
using types::Animated;
using types::AnimatableValue;
using types::Static;

TEST(ValidateScalarControl, ReasonsInTheirFixedWording) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        AnimatableValue<double> value;
        const char* reason;
    };
    const Case cases[] = {
        {Static<double>{nan}, "static value NaN is not finite"},
        {Static<double>{-inf}, "static value -inf is not finite"},
        {Static<double>{100.5}, "static value 100.5 is outside allowed range -180..=100"},
        {Animated<double>{}, "animation has no keyframes"},
        {Animated<double>{{key(1, 0, 0)}}, "keyframe 1 has invalid time 1/0 seconds"},
        {Animated<double>{{key(-1, 2, 0)}}, "keyframe 1 has invalid time -1/2 seconds"},
        {Animated<double>{{key(1, 1, 0), key(1, 1, 0)}}, "keyframe 2 at 1s is not strictly increasing after 1s"},
        {Animated<double>{{key(3, 2, 0), key(1, 2, 0)}}, "keyframe 2 at 0.5s is not strictly increasing after 1.5s"},
        {Animated<double>{{key(0, 1, 0), key(1, 1, 1e21)}},
         "keyframe 2 value 1000000000000000000000 is outside allowed range -180..=100"},
        {Animated<double>{{key(0, 1, nan)}}, "keyframe 1 value NaN is not finite"},
    };
    for (const auto& c : cases) {
        const auto r = validate_scalar_control(c.value, "Ultra Key parameter", "clip a effect b", {-180, 100});
        ASSERT_FALSE(r.has_value()) << c.reason;
        EXPECT_EQ(r.error().message(), std::string("Ultra Key parameter is invalid (clip a effect b): ") + c.reason);
    }
}

TEST(ValidateScalarControl, RangeEndsAreInclusiveAndKeyframesAreReturned) {
    EXPECT_TRUE(validate_scalar_control(Static<double>{100}, "n", "c", {0, 100}).has_value());
    EXPECT_TRUE(validate_scalar_control(Static<double>{0}, "n", "c", {0, 100})->empty());
    const AnimatableValue<double> animated = Animated<double>{{key(0, 1, 0), key(1, 3, 100)}};
    const auto keys = validate_scalar_control(animated, "n", "c", {0, 100});
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->size(), 2u);
}

TEST(ValidateWarpParameters, SmoothnessIsCheckedBeforeTheMethod) {
    EXPECT_TRUE(validate_warp_parameters(3, "c", 100.0).has_value());
    EXPECT_TRUE(validate_warp_parameters(0, "c", 0.0).has_value());
    const auto both = validate_warp_parameters(7, "clip 1", 100.5);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message(),
              "Dozu Zivedideru parameters are invalid (clip 1): smoothness must be within 0..=100");
    EXPECT_EQ(validate_warp_parameters(0, "c", std::nan("")).error().message(),
              "Dozu Zivedideru parameters are invalid (c): smoothness must be within 0..=100");
    EXPECT_EQ(validate_warp_parameters(4, "c", 10.0).error().message(),
              "Dozu Zivedideru parameters are invalid (c): method must be within 0..=3");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
