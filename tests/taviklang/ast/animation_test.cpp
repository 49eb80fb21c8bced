#include "taviklang/ast/animation.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "taviklang/ast/json_test_support.hpp"

namespace taviklang::ast {
namespace {

using testing::ErrorCase;
using testing::read;
using testing::read_error;
using testing::round_trips;
using testing::written;

Keyframe<double> key(std::int64_t num, std::uint32_t den, double value, EasingType easing = {}) {
    return Keyframe<double>{Duration::from_rational(num, den), value, easing, std::nullopt,
                            std::nullopt};
}

TEST(AstAnimationJson, WrittenForms) {
    EXPECT_EQ(written(AnimatableValue<double>::fixed(0.5)), R"({"Static":0.5})");
    EXPECT_EQ(written(DimensionValue::percent(50)), R"({"Percent":50.0})");
    EXPECT_EQ(written(EasingType::cubic_bezier(0.25, 0.1, 0.25, 1.0)),
              R"({"CubicBezier":[0.25,0.1,0.25,1.0]})");
    EXPECT_EQ(written(EasingType{EasingType::Kind::EaseInOut, {}}), R"("EaseInOut")");
    // easing_in/easing_out are left out when absent, written when set.
    Keyframe<double> k = key(1, 2, 3.0);
    EXPECT_EQ(written(k),
              R"({"easing":"Linear","time":{"frame_count":null,"seconds":0.5,"timecode":null},"value":3.0})");
    k.easing_in = EasingType{EasingType::Kind::Hold, {}};
    EXPECT_EQ(written(k),
              R"({"easing":"Linear","easing_in":"Hold","time":{"frame_count":null,"seconds":0.5,"timecode":null},"value":3.0})");
    // Not finite: null, which does not read back as a number.
    EXPECT_EQ(written(AnimatableValue<double>::fixed(std::nan(""))), R"({"Static":null})");
}

TEST(AstAnimationJson, RoundTrips) {
    KeyframeTrack<double> track{{key(0, 1, 0.0), key(1, 1, 1.0, EasingType::cubic_bezier(0, 0, 1, 1)),
                                 key(1, 1, -2.5, {EasingType::Kind::Hold, {}})}};
    track.keyframes[0].easing_out = EasingType{EasingType::Kind::EaseOut, {}};
    EXPECT_TRUE(round_trips(AnimatableValue<double>::animated(track)));
    EXPECT_TRUE(round_trips(AnimatableValue<double>::animated({})));
    EXPECT_TRUE(round_trips(AnimatableValue<DimensionValue>::fixed(DimensionValue::px(-3))));
    EXPECT_TRUE(round_trips(Position{DimensionValue::px(1), DimensionValue::percent(2)}));
}

TEST(AstAnimationJson, ReadsOtherAcceptedForms) {
    EXPECT_EQ(read<EasingType>(R"({"Linear": null})"), EasingType{});
    EXPECT_EQ(read<Position>(R"([{"Px": 1}, {"Percent": 2}])"),
              (Position{DimensionValue::px(1), DimensionValue::percent(2)}));
    auto k = read<Keyframe<double>>(R"([[0.5, null, null], 2, "Hold", null, "EaseIn"])");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->time.time, Time::from_rational(1, 2));
    EXPECT_EQ(k->easing_out, (EasingType{EasingType::Kind::EaseIn, {}}));
    EXPECT_FALSE(k->easing_in);
    auto track = read<KeyframeTrack<double>>(R"({"keyframes": []})");
    ASSERT_TRUE(track);
    EXPECT_TRUE(track->keyframes.empty());
}

TEST(AstAnimationJson, ReadErrors) {
    const ErrorCase animatable[] = {
        {R"({"Static": 1, "Animated": {"keyframes": []}})", "invalid value: map, expected map with a single key"},
        {R"("Static")", "invalid type: unit variant, expected newtype variant"},
        {R"({"Fixed": 1})", "unknown variant `Fixed`, expected `Static` or `Animated`"},
        {R"(3)", "invalid type: integer `3`, expected string or map"},
        {R"({"Static": "x"})", "invalid type: string \"x\", expected f64"},
        {R"({"Animated": {}})", "missing field `keyframes`"},
        {R"({"Animated": {"keyframes": [{"value": 1, "easing": "Linear"}]}})", "missing field `time`"},
        {R"({"Animated": {"keyframes": [{"time": null, "value": 1, "easing": "Linear"}]}})",
         "invalid type: unit value, expected struct DurationHelper"},
        // Entries are read in key order: a bad easing before a bad time.
        {R"({"Animated": {"keyframes": [{"time": 1, "value": 1, "easing": "Slow"}]}})",
         "unknown variant `Slow`, expected one of `Linear`, `EaseIn`, `EaseOut`, `EaseInOut`, `Hold`, `CubicBezier`"},
        {R"({"Animated": {"keyframes": [[{"seconds": 0}, 1, "Linear"]]}})",
         "invalid length 3, expected struct Keyframe with 5 elements"},
        {R"({"Animated": [[], 1]})", "invalid length 2, expected fewer elements in array"},
        {R"({"Animated": []})", "invalid length 0, expected struct KeyframeTrack with 1 element"},
    };
    for (const auto& c : animatable) EXPECT_EQ(read_error<AnimatableValue<double>>(c.input), c.message) << c.input;

    const ErrorCase easing[] = {
        {R"("CubicBezier")", "invalid type: unit variant, expected tuple variant"},
        {R"({"CubicBezier": []})", "invalid type: unit value, expected tuple variant EasingType::CubicBezier"},
        {R"({"CubicBezier": [1, 2]})", "invalid length 2, expected tuple variant EasingType::CubicBezier with 4 elements"},
        {R"({"CubicBezier": [1, 2, 3, 4, 5]})", "invalid length 5, expected fewer elements in array"},
        {R"({"CubicBezier": 1})", "invalid type: integer `1`, expected tuple variant"},
        {R"({"Linear": 1})", "invalid type: integer `1`, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
    };
    for (const auto& c : easing) EXPECT_EQ(read_error<EasingType>(c.input), c.message) << c.input;

    EXPECT_EQ(read_error<DimensionValue>(R"({"px": 5})"), "unknown variant `px`, expected `Px` or `Percent`");
    EXPECT_EQ(read_error<DimensionValue>(R"("Px")"), "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(read_error<DimensionValue>(R"({"Px": null})"), "invalid type: unit value, expected f64");
    EXPECT_EQ(read_error<Position>(R"([{"Px": 1}])"), "invalid length 1, expected struct Position with 2 elements");
}

TEST(AstAnimation, EqualityAndCopies) {
    EXPECT_NE(AnimatableValue<DimensionValue>::fixed(DimensionValue::px(10)),
              AnimatableValue<DimensionValue>::fixed(DimensionValue::percent(10)));
    EXPECT_EQ(AnimatableValue<double>::fixed(0.0), AnimatableValue<double>::fixed(-0.0));
    EXPECT_NE(AnimatableValue<double>::fixed(std::nan("")), AnimatableValue<double>::fixed(std::nan("")));
    // A static value never equals a one-key track of the same value.
    EXPECT_NE(AnimatableValue<double>::fixed(1.0),
              AnimatableValue<double>::animated({{key(0, 1, 1.0)}}));
    // Keys compare their exact time, whatever notation wrote it.
    Keyframe<double> a = key(2, 1, 1.0);
    Keyframe<double> b = a;
    b.time = Duration::from_frames(48, 24.0);
    EXPECT_EQ(a, b);

    auto original = AnimatableValue<double>::animated({{key(0, 1, 1.0)}});
    auto copy = original;
    std::get<1>(copy.value).keyframes[0].value = 9.0;
    EXPECT_EQ(original.track()->keyframes[0].value, 1.0);
}

}  // namespace
}  // namespace taviklang::ast
