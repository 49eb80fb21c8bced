// The arguments of set_clip_keyframes: their reading, the checks of the
// keys, the easings chosen (with the smooth curve through the keys), key
// times, the clip's length, shared schedules and the command built.

#include "agent/tools/domain_ops/keyframe.hpp"

#include "agent/tools/domain_ops/effect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops::keyframe {
namespace {

using state::editor::clip_fixture::uid;
using types::Time;
namespace easing = types::easing;

std::vector<KeyframeSpec> keys(std::vector<std::pair<double, double>> at_value) {
    std::vector<KeyframeSpec> out;
    for (const auto& [at, value] : at_value) out.push_back({at, value, std::nullopt});
    return out;
}

std::string refusal(const Result<void>& result) { return result ? "" : result.error().to_string(); }

TEST(KeyframeArgs, ReadsEveryEaseFormAndRefusesOthers) {
    const auto read = json::from_text<SetClipKeyframesArgs>(
        R"({"clip_id":"c","property":"position_y","interpolation":"smooth","extra":1,"keyframes":[)"
        R"({"at_sec":0,"value":1,"ease":"hold"},{"at_sec":1,"value":2,"ease":{"bezier":[0.1,0.2,0.3,0.4],"x":1}},)"
        R"({"at_sec":2,"value":3}]})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->property, KeyframeProperty::PositionY);
    EXPECT_EQ(read->interpolation, Interpolation::Smooth);
    ASSERT_EQ(read->keyframes.size(), 3u);
    EXPECT_EQ(read->keyframes[0].ease, (KeyEase{NamedEase::Hold}));
    EXPECT_EQ(read->keyframes[1].ease, (KeyEase{BezierEase{{0.1, 0.2, 0.3, 0.4}}}));
    EXPECT_EQ(read->keyframes[2].ease, std::nullopt);

    const char* bad_eases[] = {R"("bounce")", R"({"bezier":[0.1,0.2,0.3]})", R"({"curve":[0,0,1,1]})", "3"};
    for (const char* ease : bad_eases) {
        const auto refused = json::from_text<KeyframeSpec>(std::string(R"({"at_sec":0,"value":1,"ease":)") + ease + "}");
        ASSERT_FALSE(refused) << ease;
        EXPECT_NE(refused.error().to_string().find("data did not match any variant of untagged enum KeyEase"),
                  std::string::npos)
            << refused.error().to_string();
    }
    EXPECT_FALSE(json::from_text<SetClipKeyframesArgs>(R"({"clip_id":"c","property":"skew","keyframes":[]})"));
    // The two vocabularies differ: hold is a key's word, smooth the animation's.
    EXPECT_FALSE(json::from_text<SetClipKeyframesArgs>(
        R"({"clip_id":"c","property":"scale","keyframes":[],"interpolation":"hold"})"));
    EXPECT_FALSE(json::from_text<KeyframeSpec>(R"({"at_sec":0,"value":1,"ease":"smooth"})"));
    EXPECT_FALSE(json::from_text<SetClipKeyframesArgs>(R"({"clip_id":"c","property":"scale"})"));
}

TEST(KeyframeArgs, Validation) {
    const auto bezier = [](double x1, double y1, double x2, double y2) {
        return std::optional<KeyEase>{KeyEase{BezierEase{{x1, y1, x2, y2}}}};
    };
    struct Case {
        const char* name;
        std::vector<KeyframeSpec> keys;
        KeyframeProperty property;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"one key", keys({{0, 1}}), KeyframeProperty::Scale,
         "an animation needs at least 2 keyframes, got 1 \u2014 for one constant value use set_clip_transform"},
        {"one opacity key", keys({{0, 1}}), KeyframeProperty::Opacity,
         "an animation needs at least 2 keyframes, got 1 \u2014 for one constant value use set_clip_opacity"},
        {"same time", keys({{0, 1}, {1.5, 2}, {1.5, 3}}), KeyframeProperty::Rotation,
         "keyframe times must be strictly increasing, got 1.5 then 1.5"},
        {"going back", keys({{2, 1}, {1, 2}}), KeyframeProperty::Rotation,
         "keyframe times must be strictly increasing, got 2 then 1"},
        {"one tick apart", keys({{1, 1}, {1.0 + 1.0 / 300300, 2}}), KeyframeProperty::Rotation, ""},
        {"within one tick", keys({{0, 0}, {1, 1}, {1.000001, 2}}), KeyframeProperty::Rotation,
         "keyframe times 1 and 1.000001 fall on the same instant \u2014 keys must be at least 1/300300 s apart"},
        {"scale 0", keys({{0, 100}, {1, 0}}), KeyframeProperty::Scale,
         "scale keyframe must be a positive percent, got 0"},
        {"opacity 1", keys({{0, 0}, {1, 1.0}}), KeyframeProperty::Opacity, ""},
        {"opacity past 1", keys({{0, 0}, {1, 1.0001}}), KeyframeProperty::Opacity,
         "opacity keyframe must be 0.0..=1.0, got 1.0001"},
        {"negative rotation", keys({{0, -720}, {1, 30}}), KeyframeProperty::Rotation, ""},
        {"overshoot", {{0, 0, bezier(0.2, 1.5, 0.8, -0.3)}, {1, 1, std::nullopt}}, KeyframeProperty::PositionX, ""},
        {"undershoot", {{0, 0, bezier(0.25, -0.3, 0.75, 1.4)}, {1, 1, std::nullopt}}, KeyframeProperty::Opacity, ""},
        {"opacity 1.01", keys({{0, 0}, {1, 1.01}}), KeyframeProperty::Opacity,
         "opacity keyframe must be 0.0..=1.0, got 1.01"},
        {"bezier time out of range", {{0, 0, bezier(1.2, 0, 0.5, 1)}, {1, 1, std::nullopt}}, KeyframeProperty::PositionX,
         "bezier x1 and x2 are time and must be 0..1, got 1.2 and 0.5 \u2014 y1 and y2 may leave 0..1 for an overshoot"},
    };
    for (const Case& c : cases) {
        const auto result = validate_keyframes(c.keys, c.property);
        EXPECT_EQ(refusal(result), c.error.empty() ? "" : "Agent tool rejected: " + c.error) << c.name;
    }
}

easing::BezierCurve curve_of(const types::EasingType& e) {
    const auto* curve = std::get_if<easing::BezierCurve>(&e);
    EXPECT_NE(curve, nullptr) << types::to_debug_string(e);
    return curve ? *curve : easing::BezierCurve{};
}

TEST(KeyframeArgs, SmoothCurveThroughTheKeys) {
    // A peak: the middle tangent is 0.
    const auto peak = key_easings(keys({{0, 0}, {1, 10}, {2, 0}}), std::nullopt);
    ASSERT_EQ(peak.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const auto c = curve_of(peak[i]);
        EXPECT_DOUBLE_EQ(c.x1, 1.0 / 3);
        EXPECT_DOUBLE_EQ(c.y1, 0);
        EXPECT_DOUBLE_EQ(c.x2, 2.0 / 3);
        EXPECT_DOUBLE_EQ(c.y2, 1);
    }
    EXPECT_EQ(peak[2], types::EasingType{easing::Linear{}});

    // Rising unevenly: the inner tangent is 9 / 2.6.
    const auto rise = smooth(keys({{0, 0}, {1, 5}, {3, 10}}));
    ASSERT_EQ(rise.size(), 3u);
    const double m = 9 / 2.6;
    EXPECT_NEAR(curve_of(rise[0]).y1, 0, 1e-12);
    EXPECT_NEAR(curve_of(rise[0]).y2, 1 - m / 15, 1e-12);
    EXPECT_NEAR(curve_of(rise[0]).y2, 0.7692, 1e-4);
    EXPECT_NEAR(curve_of(rise[1]).y1, m / 7.5, 1e-12);
    EXPECT_NEAR(curve_of(rise[1]).y1, 0.4615, 1e-4);
    EXPECT_NEAR(curve_of(rise[1]).y2, 1, 1e-12);

    // A flat segment is linear.
    const auto flat = smooth(keys({{0, 3}, {1, 3}, {2, 4}}));
    EXPECT_EQ(flat[0], types::EasingType{easing::Linear{}});
}

TEST(KeyframeArgs, EasingChoice) {
    auto held = keys({{0, 0}, {1, 5}, {2, 10}});
    held[1].ease = KeyEase{NamedEase::Hold};
    EXPECT_EQ(key_easings(held, Interpolation::Smooth)[1], types::EasingType{easing::Hold{}})
        << "a key's own hold wins over smooth";
    const auto two = keys({{0, 0}, {1, 1}});
    EXPECT_EQ(key_easings(two, std::nullopt), (std::vector<types::EasingType>(2, easing::Linear{})));
    const auto smoothed = key_easings(two, Interpolation::Smooth);
    ASSERT_EQ(smoothed.size(), 2u);
    EXPECT_DOUBLE_EQ(curve_of(smoothed[0]).y1, 0);
    EXPECT_DOUBLE_EQ(curve_of(smoothed[0]).y2, 1);
    EXPECT_EQ(smoothed[1], types::EasingType{easing::Linear{}});
    EXPECT_EQ(key_easings(two, Interpolation::EaseInOut), (std::vector<types::EasingType>(2, easing::EaseInOut{})));

    auto own = keys({{0, 0}, {1, 1}, {2, 0}});
    own[0].ease = KeyEase{NamedEase::Hold};
    own[1].ease = KeyEase{BezierEase{{0.1, 0.2, 0.3, 0.4}}};
    const auto mixed = key_easings(own, Interpolation::EaseIn);
    EXPECT_EQ(mixed, (std::vector<types::EasingType>{easing::Hold{}, easing::BezierCurve{0.1, 0.2, 0.3, 0.4},
                                                      easing::EaseIn{}}));
}

TEST(KeyframeArgs, ASmoothCurveThatOverflowsIsRefused) {
    // Finite but huge values overflow the slopes the smooth curve divides by.
    const auto huge = key_easings(keys({{0, -1e308}, {0.001, 0}, {0.002, 1e308}}), std::nullopt);
    EXPECT_EQ(refusal(validate_easings(huge)),
              "Agent tool rejected: the smooth curve through these keyframes is not finite \u2014 use smaller values or "
              "interpolation \"linear\"");
    EXPECT_EQ(refusal(validate_easings(key_easings(keys({{0, 0}, {1, 5}, {3, 10}}), std::nullopt))), "");
}

TEST(KeyframeArgs, KeyTimesAtTheTickBase) {
    struct Case {
        double seconds;
        Time time;
    };
    const Case cases[] = {
        {0.5, Time{1, 2}},          {1.0 / 3, Time{1, 3}}, {0, Time{0, 1}}, {2, Time{2, 1}},
        {-1.5, Time{-3, 2}},        {0.04, Time{1, 25}},   {1.0 / 30, Time{1, 30}},
        {1e-7, Time{0, 1}},         {1.0 / 7, Time{1, 7}},
    };
    for (const Case& c : cases) {
        const auto keyed = track<double>(keys({{c.seconds, 0}}), std::vector<types::EasingType>(1),
                                         [](const KeyframeSpec& key) { return key.value; });
        ASSERT_EQ(keyed.size(), 1u);
        EXPECT_EQ(keyed[0].time, c.time) << c.seconds;
    }
}

class KeyframeSequence : public ::testing::Test {
protected:
    void SetUp() override {
        using state::editor::clip_fixture::media;
        using state::editor::clip_fixture::sec;
        auto a = media(10, 1, sec(2), sec(6));
        auto b = media(11, 1, sec(10), sec(14));
        types::clip::ColorMatteClip matte;
        matte.id = uid(12);
        matte.timeline_in = sec(20);
        matte.timeline_out = sec(25);
        s_ = state::editor::clip_fixture::sequence(
            {state::editor::clip_fixture::track(1, types::TrackType::Video, {a, b, matte}),
             state::editor::clip_fixture::track(2, types::TrackType::Video,
                                                {state::editor::clip_fixture::text(13, 2, sec(0), sec(3))})});
    }
    types::clip::Clip& clip(std::size_t i) { return *s_.tracks[0].clips[i].get_if<types::clip::Clip>(); }
    types::SpatialOps spatial_after(KeyframeProperty property, const std::vector<KeyframeSpec>& k, int id = 10) {
        const auto e = key_easings(k, Interpolation::Linear);
        auto command = build_command(s_, uid(id), property, k, e);
        EXPECT_TRUE(command) << command.error().to_string();
        if (!command) return {};
        const auto* set = std::get_if<edit::SetClipSpatial>(&*command);
        EXPECT_NE(set, nullptr);
        return set ? set->spatial : types::SpatialOps{};
    }
    types::Sequence s_;
};

TEST_F(KeyframeSequence, LengthsAndTransformsOfClips) {
    EXPECT_DOUBLE_EQ(*clip_duration_secs(s_, uid(10)), 4);
    EXPECT_DOUBLE_EQ(*clip_duration_secs(s_, uid(13)), 3) << "any kind has a length";
    EXPECT_EQ(clip_duration_secs(s_, uid(77)).error().to_string(),
              "Agent tool rejected: clip " + uid(77).to_string() + " not found on the active sequence");
    EXPECT_TRUE(effect::clip_spatial(s_, uid(12))) << "a colour matte has a transform";
    EXPECT_EQ(effect::clip_spatial(s_, uid(13)).error().to_string(),
              "Agent tool rejected: this clip type does not support spatial transforms");
    EXPECT_FALSE(build_command(s_, uid(13), KeyframeProperty::Scale, keys({{0, 1}, {1, 2}}),
                               key_easings(keys({{0, 1}, {1, 2}}), std::nullopt)));
}

TEST_F(KeyframeSequence, OpacityCommandKeepsTheValuesAndPairsWithEasings) {
    const auto k = keys({{0, 0}, {0.5, 1}, {1, 0.25}});
    const std::vector<types::EasingType> two{easing::EaseIn{}, easing::Hold{}};
    const auto command = build_command(s_, uid(55), KeyframeProperty::Opacity, k, two);
    ASSERT_TRUE(command) << "opacity does not look the clip up";
    const auto* set = std::get_if<edit::SetClipOpacity>(&*command);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->clip_id, uid(55));
    const auto& animated = std::get<types::Animated<double>>(set->value);
    ASSERT_EQ(animated.keyframes.size(), 2u) << "the shorter list wins";
    EXPECT_EQ(animated.keyframes[1], (types::Keyframe<double>{Time{1, 2}, 1.0, easing::Hold{}}));
}

TEST_F(KeyframeSequence, ScaleAndRotationReplaceOnlyTheirPart) {
    clip(0).spatial.rotation = types::Static<double>{15.0};
    const auto scaled = spatial_after(KeyframeProperty::Scale, keys({{0, 100}, {1, 150}}));
    EXPECT_EQ(scaled.rotation, clip(0).spatial.rotation);
    const auto& keys_of_scale = std::get<types::Animated<types::Scale>>(*scaled.scale).keyframes;
    ASSERT_EQ(keys_of_scale.size(), 2u);
    EXPECT_EQ(keys_of_scale[1].value,
              (types::Scale{types::DimensionValue::percent(150), types::DimensionValue::percent(150)}));
    const auto turned = spatial_after(KeyframeProperty::Rotation, keys({{0, 0}, {2, 90}}));
    EXPECT_EQ(std::get<types::Animated<double>>(*turned.rotation).keyframes[1].value, 90);
    EXPECT_EQ(turned.scale, clip(0).spatial.scale);
}

TEST_F(KeyframeSequence, PositionFillsTheOtherComponent) {
    using types::DimensionValue;
    const auto y_of = [](const types::SpatialOps& s) {
        std::vector<DimensionValue> out;
        for (const auto& k : std::get<types::Animated<types::Position>>(*s.position).keyframes) out.push_back(k.value.y);
        return out;
    };
    // No position: 50 percent.
    EXPECT_EQ(y_of(spatial_after(KeyframeProperty::PositionX, keys({{0, 10}, {1, 20}}))),
              (std::vector<DimensionValue>(2, DimensionValue::percent(50))));
    // Static at x 30 %, y 70 %.
    clip(0).spatial.position =
        types::Static<types::Position>{{DimensionValue::percent(30), DimensionValue::percent(70)}};
    const auto moved = spatial_after(KeyframeProperty::PositionX, keys({{0, 10}, {1, 20}}));
    EXPECT_EQ(y_of(moved), (std::vector<DimensionValue>(2, DimensionValue::percent(70))));
    EXPECT_EQ(std::get<types::Animated<types::Position>>(*moved.position).keyframes[1].value.x,
              DimensionValue::percent(20));

    // Animated y from 0 % at 1 s (easing out) to 100 % at 3 s: sampled in time.
    clip(0).spatial.position = types::Animated<types::Position>{{
        {Time{1, 1}, {DimensionValue::percent(0), DimensionValue::percent(0)}, easing::EaseOut{}},
        {Time{3, 1}, {DimensionValue::percent(0), DimensionValue::percent(100)}, easing::Linear{}},
    }};
    const auto sampled = spatial_after(KeyframeProperty::PositionX, keys({{0, 5}, {1, 5}, {2, 5}, {4, 9}}));
    EXPECT_EQ(y_of(sampled), (std::vector<DimensionValue>{DimensionValue::percent(0), DimensionValue::percent(0),
                                                          DimensionValue::percent(50), DimensionValue::percent(100)}));
    // Where x holds still (5 to 5) from a time the old animation keyed, the
    // key takes the old easing so that y keeps its timing.
    const auto& sampled_keys = std::get<types::Animated<types::Position>>(*sampled.position).keyframes;
    EXPECT_EQ(sampled_keys[0].easing, types::EasingType{easing::Linear{}}) << "no old key at 0 s";
    EXPECT_EQ(sampled_keys[1].easing, types::EasingType{easing::EaseOut{}});
    EXPECT_EQ(sampled_keys[2].easing, types::EasingType{easing::Linear{}});

    // A hold keeps the earlier key's value; mixed units keep the earlier one.
    clip(0).spatial.position = types::Animated<types::Position>{{
        {Time{0, 1}, {DimensionValue::percent(0), DimensionValue::percent(10)}, easing::Hold{}},
        {Time{2, 1}, {DimensionValue::percent(0), DimensionValue::px(500)}, easing::Linear{}},
    }};
    EXPECT_EQ(y_of(spatial_after(KeyframeProperty::PositionX, keys({{1, 0}, {3, 1}})))[0], DimensionValue::percent(10));
    clip(0).spatial.position = types::Animated<types::Position>{};
    EXPECT_EQ(y_of(spatial_after(KeyframeProperty::PositionX, keys({{1, 0}, {3, 1}})))[0], DimensionValue::percent(50));
    // The vertical property fills x instead.
    clip(0).spatial.position = types::Static<types::Position>{{DimensionValue::px(12), DimensionValue::percent(70)}};
    const auto up = spatial_after(KeyframeProperty::PositionY, keys({{0, 1}, {1, 2}}));
    EXPECT_EQ(std::get<types::Animated<types::Position>>(*up.position).keyframes[0].value,
              (types::Position{DimensionValue::px(12), DimensionValue::percent(1)}));
}

TEST_F(KeyframeSequence, PartsOnSchedule) {
    const auto k = keys({{0, 100}, {1, 120}});
    EXPECT_EQ(parts_on_schedule(s_, uid(10), KeyframeProperty::Scale, k), 1u);
    EXPECT_EQ(parts_on_schedule(s_, uid(77), KeyframeProperty::Scale, k), 0u);
    // Clip 11 starts 8 s later; keys 8 s earlier in its own time land on the
    // same timeline times (2 s and 3 s) as the new keys of clip 10.
    auto keyed = types::Animated<types::Scale>{};
    keyed.keyframes = {{Time{-8, 1}, {}, easing::Linear{}}, {Time{-7, 1}, {}, easing::Linear{}}};
    clip(1).spatial.scale = keyed;
    EXPECT_EQ(parts_on_schedule(s_, uid(10), KeyframeProperty::Scale, k), 2u);
    EXPECT_EQ(parts_on_schedule(s_, uid(10), KeyframeProperty::Rotation, k), 1u) << "another property";
    EXPECT_EQ(parts_on_schedule(s_, uid(10), KeyframeProperty::Scale, keys({{0, 1}, {1.01, 2}})), 1u);
    EXPECT_EQ(keyed_times(s_.tracks[0].clips[1], KeyframeProperty::Scale), (std::vector<double>{-8, -7}));
    EXPECT_TRUE(keyed_times(s_.tracks[1].clips[0], KeyframeProperty::Opacity).empty()) << "a static text clip";
    s_.tracks[1].clips[0].get_if<types::clip::TextClip>()->opacity =
        types::Animated<double>{{{Time{-8, 1}, 0.0, easing::Linear{}}, {Time{-7, 1}, 1.0, easing::Linear{}}}};
    EXPECT_EQ(keyed_times(s_.tracks[1].clips[0], KeyframeProperty::Opacity), (std::vector<double>{-8, -7}))
        << "a text clip carries an opacity";
    EXPECT_TRUE(keyed_times(s_.tracks[1].clips[0], KeyframeProperty::Scale).empty()) << "but no transform";
    clip(1).opacity = types::Animated<double>{{{Time{1, 1}, 0.5, easing::Linear{}}}};
    EXPECT_EQ(keyed_times(s_.tracks[0].clips[1], KeyframeProperty::Opacity), (std::vector<double>{1}));
}

class SetClipKeyframesTool : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        using state::editor::clip_fixture::media;
        using state::editor::clip_fixture::sec;
        open_window({&sequence_undo::register_commands});
        // Three stacked clips, one per lane, over the same 4 seconds.
        std::vector<types::Track> lanes;
        for (int i = 0; i < 3; ++i) {
            lanes.push_back(state::editor::clip_fixture::track(1 + i, types::TrackType::Video,
                                                               {media(10 + i, 1 + i, sec(0), sec(4))}));
        }
        auto sequence = state::editor::clip_fixture::sequence(std::move(lanes));
        edit([&](types::ProjectState& p) {
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }
    ToolOutcome run(const std::string& args) {
        return runtime::block_on(execute_tool("set_clip_keyframes", args, app_, state_, false));
    }
    std::string fade(int clip, const std::string& keys) {
        return R"({"clip_id":")" + uid(clip).to_string() + R"(","property":"opacity","keyframes":)" + keys + "}";
    }
    types::AnimatableValue<double> opacity(std::size_t lane) {
        return project().sequences[0].tracks[lane].clips[0].get_if<types::clip::Clip>()->opacity;
    }
};

TEST_F(SetClipKeyframesTool, KeysTheClipInOneUndoStepAndTellsOfSharedSchedules) {
    const std::string keys = R"([{"at_sec":0,"value":0},{"at_sec":0.5,"value":1,"ease":"hold"}])";
    const auto first = run(fade(10, keys));
    ASSERT_FALSE(first.is_error) << first.result;
    EXPECT_EQ(nlohmann::json::parse(first.result),
              (nlohmann::json{{"clip_count", 3},
                              {"keyframes", 2},
                              {"note", "the property's previous static value (or earlier curve) was replaced by this "
                                       "animation"},
                              {"ok", true},
                              {"property", "opacity"},
                              {"replaced_previous_value", true}}));
    const auto value = opacity(0);
    const auto* keyed = std::get_if<types::Animated<double>>(&value);
    ASSERT_NE(keyed, nullptr);
    EXPECT_EQ(keyed->keyframes, (std::vector<types::Keyframe<double>>{{Time{0, 1}, 0.0, easing::Linear{}},
                                                                       {Time{1, 2}, 1.0, easing::Hold{}}}));
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", nlohmann::json::object());
    EXPECT_TRUE(std::holds_alternative<types::Static<double>>(opacity(0)));

    // The stacked clips keyed on the same half second: the third is told
    // that the three move as one.
    ASSERT_FALSE(run(fade(10, keys)).is_error);
    const auto second = run(fade(11, keys));
    ASSERT_FALSE(second.is_error) << second.result;
    EXPECT_FALSE(nlohmann::json::parse(second.result).contains("shared_schedule")) << "two clips are not yet a piece";
    const auto third = run(fade(12, keys));
    ASSERT_FALSE(third.is_error) << third.result;
    EXPECT_EQ(nlohmann::json::parse(third.result)["shared_schedule"],
              "3 clips now key opacity on the same times, so they move as one piece. For parts that move on their "
              "own, offset each part's keys a few frames and vary the values, or place the parts in one graphic with "
              "per-part delays");
}

TEST_F(SetClipKeyframesTool, Refusals) {
    struct Case {
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {fade(10, R"([{"at_sec":0,"value":0},{"at_sec":4.5,"value":1}])"),
         "Agent tool rejected: keyframe at 4.5s is outside the clip — times are clip-local seconds in 0..4"},
        {fade(10, R"([{"at_sec":-0.1,"value":0},{"at_sec":1,"value":1}])"),
         "Agent tool rejected: keyframe at -0.1s is outside the clip — times are clip-local seconds in 0..4"},
        {fade(10, R"([{"at_sec":0,"value":0}])"),
         "Agent tool rejected: an animation needs at least 2 keyframes, got 1 — for one constant value use "
         "set_clip_opacity"},
        {fade(77, R"([{"at_sec":0,"value":0},{"at_sec":1,"value":1}])"),
         "Agent tool rejected: clip " + uid(77).to_string() + " not found on the active sequence"},
        {R"({"clip_id":"nope","property":"scale","keyframes":[]})", "Agent tool rejected: invalid clip_id: nope"},
    };
    for (const Case& c : cases) {
        const auto outcome = run(c.args);
        EXPECT_TRUE(outcome.is_error) << c.args;
        EXPECT_EQ(nlohmann::json::parse(outcome.result)["error"], c.error) << c.args;
    }
    const auto unreadable = run(R"({"clip_id":"x","property":"wobble","keyframes":[]})");
    EXPECT_TRUE(unreadable.is_error);
    EXPECT_TRUE(nlohmann::json::parse(unreadable.result)["error"].get<std::string>().starts_with(
        "invalid args for set_clip_keyframes: "))
        << unreadable.result;
    // Keys at the clip's very ends are inside it.
    EXPECT_FALSE(run(fade(10, R"([{"at_sec":0,"value":0},{"at_sec":4.0000005,"value":1}])")).is_error);
    EXPECT_EQ(undo_entries(), 1u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::domain_ops::keyframe
