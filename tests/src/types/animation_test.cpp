// Easings, keyframes, keyframe tracks, animatable values and animation maps:
// their read errors against the reference table, the written bytes, the
// hashing form, equality and debug text.

#include "types/animation.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "hash_check.hpp"
#include "support/non_finite.hpp"
#include "record_gen.hpp"
#include "record_table.hpp"
#include "types/mask.hpp"
#include "types/spatial/transform.hpp"
#include "utils/hash.hpp"
#include "utils/json/hashing.hpp"

namespace tavik::types {
namespace {

using test::kInf;
using test::kNaN;

using testing::b3sum_of;
using testing::hash_hex;
using testing::outcomes_of;

TEST(AnimationRecords, MatchReferenceTable) {
    const std::map<std::string, testing::Outcomes> types{
        {"EasingType", outcomes_of<EasingType>()},
        {"KeyframeF64", outcomes_of<Keyframe<double>>()},
        {"KeyframeList", outcomes_of<std::vector<Keyframe<double>>>()},
        {"KeyframePath", outcomes_of<Keyframe<BezierPath>>()},
        {"KeyframePosition", outcomes_of<Keyframe<Position>>()},
        {"PathTrack", outcomes_of<KeyframeTrack<BezierPath>>()},
        {"AnimatableF64", outcomes_of<AnimatableValue<double>>()},
        {"AnimatablePosition", outcomes_of<AnimatableValue<Position>>()},
        {"OptionalAnimatableF64", outcomes_of<std::optional<AnimatableValue<double>>>()},
        {"AnimationMap", outcomes_of<AnimationMap>()},
        {"DimensionValue", outcomes_of<DimensionValue>()},
        {"Position", outcomes_of<Position>()},
        {"Scale", outcomes_of<Scale>()},
        {"CropRect", outcomes_of<CropRect>()},
        {"BezierPoint", outcomes_of<BezierPoint>()},
        {"MaskShape", outcomes_of<MaskShape>()},
        {"MaskParams", outcomes_of<MaskParams>()},
        {"Mask", outcomes_of<Mask>()},
    };
    EXPECT_GT(testing::check_table("animation_cases.jsonl", types), 0u);
}

Keyframe<double> key(std::int64_t num, std::uint32_t den, double value, EasingType e = {}) {
    return {Time{num, den}, value, e};
}

TEST(AnimationRecords, WrittenForms) {
    const EasingType curve = easing::BezierCurve{0.42, 0, 0.58, 1};
    EXPECT_EQ(*json::to_text(curve), R"({"kind":"bezierCurve","x1":0.42,"y1":0.0,"x2":0.58,"y2":1.0})");
    EXPECT_EQ(json::to_value(curve)->dump(), R"({"kind":"bezierCurve","x1":0.42,"x2":0.58,"y1":0.0,"y2":1.0})");
    EXPECT_EQ(*json::to_text(key(3, 2, 0.5)),
              R"({"time":{"num":3,"den":2},"value":0.5,"easing":{"kind":"linear"}})");
    EXPECT_EQ(*json::to_pretty_text(key(3, 2, 0.5, easing::Hold{})),
              "{\n  \"time\": {\n    \"num\": 3,\n    \"den\": 2\n  },\n  \"value\": 0.5,\n"
              "  \"easing\": {\n    \"kind\": \"hold\"\n  }\n}");
    const AnimatableValue<double> animated = Animated<double>{{key(0, 1, 1e16), key(1, 1, 2.5e-7)}};
    EXPECT_EQ(*json::to_text(animated),
              R"({"type":"animated","keyframes":[{"time":{"num":0,"den":1},"value":1e+16,"easing":{"kind":"linear"}},)"
              R"({"time":{"num":1,"den":1},"value":2.5e-7,"easing":{"kind":"linear"}}]})");
    // A value tree sorts keys: "keyframes" before "type".
    EXPECT_EQ(json::to_value(AnimatableValue<double>{Animated<double>{}})->dump(),
              R"({"keyframes":[],"type":"animated"})");
    EXPECT_EQ(*json::to_pretty_text(AnimationMap{}), "{}");
    EXPECT_EQ(*json::to_text(AnimatableValue<Position>{Static<Position>{{DimensionValue::px(12), DimensionValue::percent(50)}}}),
              R"({"type":"static","value":{"x":{"unit":"px","value":12.0},"y":{"unit":"percent","value":50.0}}})");
}

// JSON never carries NaN or infinity: writing such a record fails in every
// form, the hashing form included, instead of writing null.
TEST(AnimationRecords, NonFiniteNumbersAreNotWritten) {
    const AnimatableValue<double> v = Static<double>{kNaN};
    EXPECT_FALSE(json::to_text(v));
    EXPECT_FALSE(json::to_value(v));
    utils::Blake3 h;
    EXPECT_FALSE(json::hash_text(h, EasingType{easing::BezierCurve{0, 0, INFINITY, 1}}));
}

TEST(AnimationRecords, Equality) {
    EXPECT_EQ(key(0, 1, 0.0), key(0, 1, -0.0));
    EXPECT_NE(key(1, 2, 1.0), key(2, 4, 1.0)) << "times compare as stored, not as fractions";
    const auto nan_key = key(0, 1, kNaN);
    EXPECT_NE(nan_key, nan_key);
    EXPECT_NE((EasingType{easing::BezierCurve{0, 0, 1, 1}}), (EasingType{easing::BezierCurve{0, 0, 1, 0.9}}));
    EXPECT_EQ((EasingType{easing::BezierCurve{0.0, 0, 1, 1}}), (EasingType{easing::BezierCurve{-0.0, 0, 1, 1}}));
    EXPECT_NE(AnimatableValue<double>{Static<double>{1.0}},
              AnimatableValue<double>{Animated<double>{{key(0, 1, 1.0)}}});
    EXPECT_NE((AnimatableValue<double>{Animated<double>{{key(0, 1, 1.0), key(1, 1, 2.0)}}}),
              (AnimatableValue<double>{Animated<double>{{key(1, 1, 2.0), key(0, 1, 1.0)}}}));
    const BezierPoint p{1, 2, 3, 4, 5, 6};
    EXPECT_NE((Keyframe<BezierPath>{Time{0, 1}, {p}, {}}), (Keyframe<BezierPath>{Time{0, 1}, {p, p}, {}}));
    // A copy is deep: changing it leaves the source as it was.
    const AnimatableValue<double> source = Animated<double>{{key(0, 1, 1.0)}};
    AnimatableValue<double> copy = source;
    std::get<Animated<double>>(copy).keyframes[0].value = 2.0;
    EXPECT_EQ(std::get<Animated<double>>(source).keyframes[0].value, 1.0);
}

TEST(AnimationRecords, HashingFormIsBlake3OfTheCompactText) {
    testing::Gen gen(7);
    std::vector<Keyframe<double>> floats(3000);
    for (auto& k : floats) gen.make(k);
    const KeyframeTrack<BezierPath> paths = gen.make<KeyframeTrack<BezierPath>>();
    AnimationMap map;
    map["opacity"] = Animated<double>{floats};
    EXPECT_EQ(hash_hex(floats), b3sum_of(*json::to_text(floats)));
    EXPECT_EQ(hash_hex(paths), b3sum_of(*json::to_text(paths)));
    EXPECT_EQ(hash_hex(map), b3sum_of(*json::to_text(map)));

    // Equal under equality, yet written (and hashed) differently.
    EXPECT_EQ(key(0, 1, 0.0), key(0, 1, -0.0));
    EXPECT_NE(hash_hex(key(0, 1, 0.0)), hash_hex(key(0, 1, -0.0)));
    EXPECT_NE(hash_hex(key(1, 2, 1.0)), hash_hex(key(2, 4, 1.0)));
    EXPECT_EQ(hash_hex(key(1, 2, 1.0)), hash_hex(key(1, 2, 1.0)));
}

// The map is ordered by name: the order of filling never shows.
TEST(AnimationRecords, AnimationMapBytesDependOnEntriesAlone) {
    const std::pair<std::string, AnimatableValue<double>> entries[] = {
        {"radius", Static<double>{5.0}},
        {"amount", Animated<double>{{key(0, 1, 1.0)}}},
        {"Zeta", Static<double>{-1.0}},
        {"\xc3\xa9" "clat", Static<double>{0.0}},
    };
    AnimationMap forward;
    AnimationMap backward;
    for (const auto& e : entries) forward.insert(e);
    for (auto it = std::rbegin(entries); it != std::rend(entries); ++it) backward.insert(*it);
    EXPECT_EQ(*json::to_text(forward), *json::to_text(backward));
    EXPECT_EQ(hash_hex(forward), hash_hex(backward));
    EXPECT_EQ(json::to_text(forward)->substr(0, 9), R"({"Zeta":{)") << "names in byte order";
}

TEST(AnimationRecords, RoundTripsOfGeneratedRecords) {
    testing::Gen gen(2024);
    for (int i = 0; i < 200; ++i) {
        testing::expect_round_trip(gen.make<EasingType>());
        testing::expect_round_trip(gen.make<Keyframe<double>>());
        testing::expect_round_trip(gen.make<std::vector<Keyframe<double>>>());
        testing::expect_round_trip(gen.make<KeyframeTrack<BezierPath>>());
        testing::expect_round_trip(gen.make<AnimatableValue<double>>());
        testing::expect_round_trip(gen.make<AnimatableValue<Position>>());
        testing::expect_round_trip(gen.make<AnimatableValue<Scale>>());
        testing::expect_round_trip(gen.make<AnimatableValue<CropRect>>());
        testing::expect_round_trip(gen.make<std::optional<AnimatableValue<double>>>());
        testing::expect_round_trip(gen.make<AnimationMap>());
        testing::expect_round_trip(gen.make<Mask>());
        testing::expect_round_trip(gen.make<std::vector<Mask>>());
        if (HasFailure()) return;
    }
}

TEST(AnimationRecords, DebugText) {
    EXPECT_EQ(to_debug_string(key(1, 2, 0.5, easing::BezierCurve{0.42, 0, 0.58, 1})),
              "Keyframe { time: Time { num: 1, den: 2 }, value: 0.5, easing: BezierCurve { x1: 0.42, "
              "y1: 0.0, x2: 0.58, y2: 1.0 } }");
    EXPECT_EQ(to_debug_string(AnimatableValue<double>{Static<double>{-0.0}}), "Static { value: -0.0 }");
    EXPECT_EQ(to_debug_string(AnimatableValue<double>{Animated<double>{}}), "Animated { keyframes: [] }");
    EXPECT_EQ(to_debug_string(KeyframeTrack<BezierPath>{}), "KeyframeTrack { keyframes: [] }");
    EXPECT_EQ(to_debug_string(DimensionValue::percent(50)), "Percent(50.0)");
    EXPECT_EQ(to_debug_string(EasingType{easing::EaseInOut{}}), "EaseInOut");
}

}  // namespace
}  // namespace tavik::types
