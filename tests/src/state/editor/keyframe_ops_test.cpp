#include "state/editor/keyframe_ops.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/dispatch.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using commands::sequence::KeyframeProp;
using planner_test::message_of;
using test::editor::json_text;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::DimensionValue;
using types::Keyframe;
using types::Time;

using Keys = std::vector<Keyframe<double>>;

struct KeyframeFixture {
    types::Sequence sequence;
    utils::Uuid clip;
    utils::Uuid title;

    types::clip::Clip& media() {
        for (auto& t : sequence.tracks) {
            for (auto& c : t.clips) {
                if (c.id() == clip) return *c.get_if<types::clip::Clip>();
            }
        }
        throw std::logic_error("no clip");
    }
};

KeyframeFixture keyframe_fixture() {
    SequenceBuilder b(25);
    const auto v = b.track(types::TrackType::Video);
    KeyframeFixture f;
    f.clip = b.media(v, sec(0), sec(4));
    f.title = b.text(v, sec(5), sec(6));
    f.sequence = b.build();
    return f;
}

Keyframe<double> key(double t, double v, types::EasingType e = types::easing::Linear{}) {
    return {sec(t), v, e};
}

Keys keys_of(const types::AnimatableValue<double>& value) {
    const auto* a = std::get_if<types::Animated<double>>(&value);
    return a ? a->keyframes : Keys{};
}

// ---- the number list ------------------------------------------------------------

TEST(KeyframeMutation, NumberListTable) {
    using namespace keyframe_mutation;
    const Keys base{key(0, 1), key(1, 0.5, types::easing::EaseIn{}), key(2, 0)};
    struct Case {
        const char* name;
        KeyframeMutation mutation;
        Keys expected;  // empty with a message: refused, list unchanged
        const char* message = "";
    };
    const Case cases[] = {
        {"add between", Add{sec(1.5), 0.25}, {key(0, 1), key(1, 0.5, types::easing::EaseIn{}), key(1.5, 0.25), key(2, 0)}},
        {"add at an existing time resets the easing", Add{sec(1), 0.75}, {key(0, 1), key(1, 0.75), key(2, 0)}},
        {"add after the end", Add{sec(9), 2.0}, {key(0, 1), key(1, 0.5, types::easing::EaseIn{}), key(2, 0), key(9, 2)}},
        {"add a dimension", Add{sec(1), DimensionValue::percent(5)}, {}, "Expected float keyframe value"},
        {"remove", Remove{sec(1)}, {key(0, 1), key(2, 0)}},
        {"remove where no key is", Remove{sec(1.5)}, {}, "No keyframe at time 1.5"},
        {"move keeps the easing", Move{sec(1), sec(3), std::nullopt},
         {key(0, 1), key(2, 0), key(3, 0.5, types::easing::EaseIn{})}},
        {"move onto a key replaces it", Move{sec(1), sec(2), 0.125},
         {key(0, 1), key(2, 0.125, types::easing::EaseIn{})}},
        {"move from nowhere", Move{sec(4), sec(3), std::nullopt}, {}, "No keyframe at time 4"},
        {"move with a dimension", Move{sec(1), sec(3), DimensionValue::px(1)}, {}, "Expected float keyframe value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keys keys = base;
        const auto result = apply_f64_mutation(keys, c.mutation);
        if (c.expected.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().as<error_kind::EditRejected>()->reason, c.message);
            EXPECT_EQ(keys, base);
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(keys, c.expected);
        }
    }
}

TEST(KeyframeMutation, EqualSecondsLandAfterAndUnreducedTimesStillMatch) {
    using namespace keyframe_mutation;
    // 1001/1000 and 1/1 differ; a new key at an equal seconds value as an
    // existing different fraction cannot occur, but a stored 2/4 must match
    // a command's 1/2.
    Keys keys{{Time{2, 4}, 1.0, types::easing::Hold{}}};
    ASSERT_TRUE(apply_f64_mutation(keys, Remove{Time::from_rational(1, 2)}));
    EXPECT_TRUE(keys.empty());
}

// ---- through the editor ----------------------------------------------------------

// The keyframe commands reach their mutations through the editor, which
// routes them with the effect family.
TEST(KeyframeCommands, StaticOpacityBecomesTwoKeysAndUndoesToStatic) {
    auto f = keyframe_fixture();
    f.media().opacity = types::Static<double>{0.8};
    auto r = SequenceEditor::apply(f.sequence, ce::AddKeyframe{f.clip, KeyframeProp::Opacity, sec(2), 0.5});
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(keys_of(f.media().opacity), (Keys{key(0, 0.8), key(2, 0.5)}));
    ASSERT_EQ(r->size(), 1u);
    const auto* inverse = std::get_if<ce::SetClipOpacity>(&r->front());
    ASSERT_NE(inverse, nullptr);
    EXPECT_EQ(inverse->clip_id, f.clip);
    EXPECT_EQ(inverse->value, (types::AnimatableValue<double>{types::Static<double>{0.8}}));
}

TEST(KeyframeCommands, OpacityIsNormalisedAfterTheMutation) {
    const std::pair<double, double> cases[] = {{80, 0.8}, {150, 1.0}, {-0.25, 0.0}, {0.5, 0.5}};
    for (const auto& [given, stored] : cases) {
        SCOPED_TRACE(given);
        auto f = keyframe_fixture();
        ASSERT_TRUE(SequenceEditor::apply(f.sequence, ce::AddKeyframe{f.clip, KeyframeProp::Opacity, sec(1), given}));
        EXPECT_EQ(keys_of(f.media().opacity), (Keys{key(0, 1), key(1, stored)}));
    }
}

TEST(KeyframeCommands, PositionOfAClipWithoutOne) {
    auto f = keyframe_fixture();
    ASSERT_TRUE(SequenceEditor::apply(
        f.sequence, ce::AddKeyframe{f.clip, KeyframeProp::PositionX, sec(2), DimensionValue::percent(30)}));
    const auto& position = std::get<types::Animated<types::Position>>(*f.media().spatial.position).keyframes;
    ASSERT_EQ(position.size(), 2u);
    EXPECT_EQ(position[0].time, sec(0));
    EXPECT_EQ(position[0].value, (types::Position{DimensionValue::percent(50), DimensionValue::percent(50)}));
    EXPECT_EQ(position[1].time, sec(2));
    EXPECT_EQ(position[1].value, (types::Position{DimensionValue::percent(30), DimensionValue::percent(50)}));
}

TEST(KeyframeCommands, NewScaleKeyTakesTheOtherComponentFromTheKeyBefore) {
    using S = types::Scale;
    const auto pct = DimensionValue::percent;
    struct Case {
        double at;
        double expected_width;
    };
    // Keys at 1 s (100 %, 100 %) and 3 s (80 %, 60 %).
    const Case cases[] = {{2, 100}, {4, 80}, {0.5, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        auto f = keyframe_fixture();
        f.media().spatial.scale = types::Animated<S>{{{sec(1), S{pct(100), pct(100)}, types::easing::Linear{}},
                                                      {sec(3), S{pct(80), pct(60)}, types::easing::Linear{}}}};
        ASSERT_TRUE(SequenceEditor::apply(
            f.sequence, ce::AddKeyframe{f.clip, KeyframeProp::ScaleHeight, sec(c.at), pct(10)}));
        const auto& keys = std::get<types::Animated<S>>(*f.media().spatial.scale).keyframes;
        ASSERT_EQ(keys.size(), 3u);
        for (const auto& k : keys) {
            if (k.time == sec(c.at)) {
                EXPECT_EQ(k.value, (S{pct(c.expected_width), pct(10)}));
            }
        }
    }
}

TEST(KeyframeCommands, MoveCarriesTheOtherComponentAndReplacesOnlyItsOwn) {
    using P = types::Position;
    const auto px = DimensionValue::px;
    auto f = keyframe_fixture();
    f.media().spatial.position = types::Animated<P>{{{sec(0), P{px(1), px(2)}, types::easing::Linear{}},
                                                     {sec(1), P{px(3), px(4)}, types::easing::EaseOut{}}}};
    ASSERT_TRUE(SequenceEditor::apply(
        f.sequence, ce::MoveKeyframe{f.clip, KeyframeProp::PositionY, sec(1), sec(2), px(9)}));
    const auto& keys = std::get<types::Animated<P>>(*f.media().spatial.position).keyframes;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].time, sec(2));
    EXPECT_EQ(keys[1].value, (P{px(3), px(9)}));
    EXPECT_EQ(keys[1].easing, types::EasingType{types::easing::EaseOut{}});
}

TEST(KeyframeCommands, RemovingTheConvertedKeyLeavesAnEmptyAnimation) {
    auto f = keyframe_fixture();
    ASSERT_TRUE(SequenceEditor::apply(f.sequence, ce::RemoveKeyframe{f.clip, KeyframeProp::Volume, sec(0)}));
    EXPECT_EQ(f.media().audio_volume, (types::AnimatableValue<double>{types::Animated<double>{}}));
}

TEST(KeyframeCommands, RotationStartsFromZero) {
    auto f = keyframe_fixture();
    auto r = SequenceEditor::apply(f.sequence, ce::AddKeyframe{f.clip, KeyframeProp::Rotation, sec(1), 45.0});
    ASSERT_TRUE(r);
    EXPECT_EQ(keys_of(*f.media().spatial.rotation), (Keys{key(0, 0), key(1, 45)}));
    const auto* inverse = std::get_if<ce::SetClipSpatial>(&r->front());
    ASSERT_NE(inverse, nullptr);
    EXPECT_FALSE(inverse->spatial.rotation.has_value());
}

TEST(KeyframeCommands, SpeedKeysClearTheRampAndStayInTheSupportedRange) {
    auto f = keyframe_fixture();
    f.media().source_speed_points = Keys{key(0, 1), key(4, 1)};
    auto r = SequenceEditor::apply(f.sequence, ce::AddKeyframe{f.clip, KeyframeProp::Speed, sec(1), 2.0});
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_FALSE(f.media().source_speed_points.has_value());
    EXPECT_EQ(keys_of(f.media().speed), (Keys{key(0, 1), key(1, 2)}));
    const auto* inverse = std::get_if<ce::SetClipSpeed>(&r->front());
    ASSERT_NE(inverse, nullptr);
    EXPECT_FALSE(inverse->ripple);

    const auto before = json_text(f.sequence);
    EXPECT_EQ(message_of(SequenceEditor::apply(f.sequence,
                                               ce::AddKeyframe{f.clip, KeyframeProp::Speed, sec(2), 25.0})),
              "Speed values must be finite and between 0.01x and 20x");
    EXPECT_EQ(json_text(f.sequence), before);
}

TEST(KeyframeCommands, RefusalsLeaveTheClipAsItWas) {
    auto f = keyframe_fixture();
    f.media().opacity = types::Animated<double>{{key(1, 0.5), key(2, 1)}};
    struct Case {
        EditCommand command;
        std::string message;
    };
    const utils::Uuid missing = utils::Uuid::v5(f.clip, "missing");
    const Case cases[] = {
        {ce::RemoveKeyframe{f.clip, KeyframeProp::Opacity, sec(1.5)}, "No keyframe at time 1.5"},
        {ce::AddKeyframe{f.clip, KeyframeProp::Opacity, sec(1), DimensionValue::px(3)}, "Expected float keyframe value"},
        {ce::AddKeyframe{f.clip, KeyframeProp::PositionY, sec(1), 3.0}, "Expected dimension keyframe value"},
        {ce::MoveKeyframe{f.clip, KeyframeProp::Opacity, sec(1), sec(3), DimensionValue::px(1)},
         "Expected float keyframe value"},
        // A static value named by a refused command stays static.
        {ce::RemoveKeyframe{f.clip, KeyframeProp::Volume, sec(1)}, "No keyframe at time 1"},
        {ce::AddKeyframe{missing, KeyframeProp::Opacity, sec(1), 1.0}, "Clip not found: " + missing.to_string()},
        {ce::AddKeyframe{f.title, KeyframeProp::Opacity, sec(1), 1.0}, "Keyframe operations only supported on media clips"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto before = json_text(f.sequence);
        EXPECT_EQ(message_of(SequenceEditor::apply(f.sequence, c.command)), c.message);
        EXPECT_EQ(json_text(f.sequence), before);
    }
}

TEST(KeyframeEasing, Table) {
    auto f = keyframe_fixture();
    f.media().opacity = types::Animated<double>{{key(0, 1), key(1, 0.5), key(2, 0)}};
    f.media().spatial.scale = types::Static<types::Scale>{};
    const utils::Uuid missing = utils::Uuid::v5(f.clip, "missing");
    const auto hold = types::EasingType{types::easing::Hold{}};
    struct Case {
        KeyframeProp property;
        std::size_t index;
        std::string message;
        utils::Uuid clip;
    };
    const Case cases[] = {
        {KeyframeProp::Volume, 0, "Volume is not animated", f.clip},
        {KeyframeProp::Speed, 0, "Speed is not animated", f.clip},
        {KeyframeProp::Opacity, 5, "Keyframe index 5 out of range (count: 3)", f.clip},
        {KeyframeProp::Opacity, 3, "Keyframe index 3 out of range (count: 3)", f.clip},
        {KeyframeProp::PositionX, 0, "Position is not set", f.clip},
        {KeyframeProp::ScaleHeight, 0, "Scale is not animated", f.clip},
        {KeyframeProp::Rotation, 0, "Rotation is not set", f.clip},
        {KeyframeProp::Opacity, 0, "Clip not found: " + missing.to_string(), missing},
        {KeyframeProp::Opacity, 0, "SetKeyframeEasing only supported on media clips", f.title},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto before = json_text(f.sequence);
        EXPECT_EQ(message_of(SequenceEditor::apply(f.sequence,
                                                   ce::SetKeyframeEasing{c.clip, c.property, ce::Index{c.index}, hold})),
                  c.message);
        EXPECT_EQ(json_text(f.sequence), before);
    }

    // Index 2 of three keys changes the last one; undo puts its easing back.
    const auto before = json_text(f.sequence);
    auto r = SequenceEditor::apply(f.sequence, ce::SetKeyframeEasing{f.clip, KeyframeProp::Opacity, ce::Index{2}, hold});
    ASSERT_TRUE(r);
    EXPECT_EQ(keys_of(f.media().opacity).back().easing, hold);
    ASSERT_EQ(r->size(), 1u);
    ASSERT_TRUE(SequenceEditor::apply(f.sequence, r->front()));
    EXPECT_EQ(json_text(f.sequence), before);
}

TEST(KeyframeEasing, PositionKeysShareOneEasingAndSpeedDropsTheRamp) {
    auto f = keyframe_fixture();
    using P = types::Position;
    f.media().spatial.position = types::Animated<P>{{{sec(0), P{}, types::easing::Linear{}}}};
    f.media().speed = types::Animated<double>{{key(0, 1), key(1, 2)}};
    f.media().source_speed_points = Keys{key(0, 1), key(4, 2)};
    const auto ease = types::EasingType{types::easing::EaseInOut{}};
    ASSERT_TRUE(SequenceEditor::apply(f.sequence, ce::SetKeyframeEasing{f.clip, KeyframeProp::PositionY, ce::Index{0}, ease}));
    EXPECT_EQ(std::get<types::Animated<P>>(*f.media().spatial.position).keyframes[0].easing, ease);
    ASSERT_TRUE(SequenceEditor::apply(f.sequence, ce::SetKeyframeEasing{f.clip, KeyframeProp::Speed, ce::Index{1}, ease}));
    EXPECT_EQ(keys_of(f.media().speed)[1].easing, ease);
    EXPECT_FALSE(f.media().source_speed_points.has_value());
}

}  // namespace
}  // namespace tavik::state::editor
