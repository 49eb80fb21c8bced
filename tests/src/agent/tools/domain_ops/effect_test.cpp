// The plain-value tools of a clip's look and sound: which clip kinds carry
// a transform or an opacity, the crop sides against the stored window, the
// transform written over keyframes only where nothing is animated, and the
// four runners through the executor (one undo step each, nothing changed
// by a refusal).

#include "agent/tools/domain_ops/effect.hpp"
#include "agent/tools/domain_ops/one_clip_edit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/clip/special.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops::effect {
namespace {

using state::editor::clip_fixture::media;
using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::uid;
using types::DimensionValue;

std::string refusal_text(const TavikError& error) { return error.to_string(); }
const std::string kRejected = "Agent tool rejected: ";

template <class T>
T placed(T record, int id) {
    record.id = uid(id);
    record.track_id = uid(1);
    record.timeline_in = sec(0);
    record.timeline_out = sec(2);
    return record;
}

// One item of each kind on one track: media 10, text 11, caption 12,
// colour matte 13, adjustment layer 14, nested 15.
types::Sequence every_kind() {
    std::vector<types::clip::ClipItem> items;
    items.emplace_back(media(10, 1, sec(0), sec(2)));
    items.emplace_back(state::editor::clip_fixture::text(11, 1, sec(2), sec(4)));
    items.emplace_back(placed(types::clip::CaptionClip{}, 12));
    items.emplace_back(placed(types::clip::ColorMatteClip{}, 13));
    items.emplace_back(placed(types::clip::AdjustmentLayerClip{}, 14));
    items.emplace_back(placed(types::clip::NestedClip{}, 15));
    return state::editor::clip_fixture::sequence(
        {state::editor::clip_fixture::track(1, types::TrackType::Video, std::move(items))});
}

TEST(EffectArgs, WhichKindsCarryATransformAndAnOpacity) {
    const auto s = every_kind();
    struct Case {
        int id;
        bool spatial;
        bool opacity;
    };
    const Case cases[] = {{10, true, true},  {11, false, true}, {12, false, false},
                          {13, true, true},  {14, false, true}, {15, false, false}};
    for (const Case& c : cases) {
        const auto spatial = clip_spatial(s, uid(c.id));
        EXPECT_EQ(spatial.has_value(), c.spatial) << c.id;
        if (!c.spatial) {
            EXPECT_EQ(refusal_text(spatial.error()), kRejected + "this clip type does not support spatial transforms");
        }
        const auto opacity = opacity_is_animated(s, uid(c.id));
        EXPECT_EQ(opacity.has_value(), c.opacity) << c.id;
        if (c.opacity) {
            EXPECT_FALSE(*opacity);
        } else {
            EXPECT_EQ(refusal_text(opacity.error()), kRejected + "this clip type does not support opacity");
        }
    }
    const std::string missing = kRejected + "clip " + uid(77).to_string() + " not found on the active sequence";
    EXPECT_EQ(refusal_text(clip_spatial(s, uid(77)).error()), missing);
    EXPECT_EQ(refusal_text(opacity_is_animated(s, uid(77)).error()), missing);
}

TEST(EffectArgs, KeyframedPropertiesAreNeverOverwritten) {
    EXPECT_TRUE(reject_if_animated("scale", false));
    EXPECT_EQ(refusal_text(reject_if_animated("rotation", true).error()),
              kRejected + "rotation is keyframed \u2014 a static write would delete the animation; use "
                          "set_clip_keyframes to change the curve");
    EXPECT_EQ(refusal_text(reject_if_animated("crop", true).error()),
              kRejected + "crop is keyframed \u2014 a static write would delete the animation; no agent tool edits a "
                          "crop curve, so leave this crop as it is");
}

types::CropRect window(double x, double y, double w, double h) {
    return {DimensionValue::percent(x), DimensionValue::percent(y), DimensionValue::percent(w),
            DimensionValue::percent(h)};
}

TEST(EffectArgs, CropSidesOverTheStoredWindow) {
    struct Case {
        const char* name;
        std::optional<types::CropRect> before;
        SetClipCropArgs args;
        std::optional<types::CropRect> after;  // none: refused
        std::string error;
    };
    const Case cases[] = {
        {"left only", std::nullopt, {"c", 10, {}, {}, {}}, window(10, 0, 90, 100), ""},
        {"top keeps the sides", window(10, 0, 80, 100), {"c", {}, {}, 5, {}}, window(10, 5, 80, 95), ""},
        {"pixels are not read as percent", types::CropRect{DimensionValue::px(10), DimensionValue::px(0),
                                                           DimensionValue::px(80), DimensionValue::px(100)},
         {"c", {}, {}, 20, {}}, std::nullopt,
         "the clip's crop is stored in pixels, not percent \u2014 give all four of left, right, top, bottom to "
         "replace it"},
        {"pixels replaced by four sides", types::CropRect{DimensionValue::px(10), DimensionValue::px(0),
                                                          DimensionValue::px(80), DimensionValue::px(100)},
         {"c", 1, 2, 3, 4}, window(1, 3, 97, 93), ""},
        {"nothing visible", std::nullopt, {"c", 60, 40, {}, {}}, std::nullopt,
         "crop leaves nothing visible \u2014 left+right and top+bottom must each be under 100 percent"},
        {"nothing visible with the stored right side", window(0, 0, 60, 100), {"c", 60, {}, {}, {}}, std::nullopt,
         "crop leaves nothing visible \u2014 left+right and top+bottom must each be under 100 percent"},
    };
    for (const Case& c : cases) {
        types::SpatialOps spatial;
        if (c.before) spatial.crop = types::Static<types::CropRect>{*c.before};
        const auto out = cropped(spatial, c.args);
        if (!c.after) {
            ASSERT_FALSE(out) << c.name;
            EXPECT_EQ(refusal_text(out.error()), kRejected + c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(out) << c.name << ": " << out.error().to_string();
        EXPECT_EQ(out->crop, (types::AnimatableValue<types::CropRect>{types::Static<types::CropRect>{*c.after}}))
            << c.name;
    }
    // A sliver survives.
    const auto sliver = cropped({}, {"c", 60, 39.9, {}, {}});
    ASSERT_TRUE(sliver);
    EXPECT_NEAR(std::get<types::Static<types::CropRect>>(*sliver->crop).value.width.value, 0.1, 1e-9);
    // A keyframed crop is refused whatever side is named.
    types::SpatialOps keyed;
    keyed.crop = types::Animated<types::CropRect>{};
    EXPECT_FALSE(cropped(keyed, {"c", {}, {}, {}, 1}));

    struct Check {
        SetClipCropArgs args;
        std::string error;
    };
    const Check checks[] = {
        {{"c", {}, {}, {}, {}}, "no crop given \u2014 provide at least one of left, right, top, bottom (percent)"},
        {{"c", {}, {}, {}, 100.5}, "crop bottom must be 0..100 percent, got 100.5"},
        {{"c", -1, {}, {}, 200}, "crop left must be 0..100 percent, got -1"},
        {{"c", 0, 100, {}, {}}, ""},
    };
    for (const Check& c : checks) {
        const auto checked = check_crop_args(c.args);
        EXPECT_EQ(checked ? "" : refusal_text(checked.error()), c.error.empty() ? "" : kRejected + c.error);
    }
}

TEST(EffectArgs, TransformWritesStaticPercentAndKeepsTheRest) {
    types::SpatialOps none;
    const auto moved = transformed(none, {"c", {}, 25, {}, {}});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->position, (types::AnimatableValue<types::Position>{types::Static<types::Position>{
                                   {DimensionValue::percent(25), DimensionValue::percent(50)}}}));
    EXPECT_FALSE(moved->scale);
    EXPECT_FALSE(transformed(none, {"c", {}, {}, {}, 30})->position) << "rotation leaves the position absent";

    types::SpatialOps keyed;
    keyed.scale = types::Animated<types::Scale>{};
    keyed.position = types::Static<types::Position>{{DimensionValue::px(12), DimensionValue::percent(70)}};
    const auto turned = transformed(keyed, {"c", {}, {}, {}, 45});
    ASSERT_TRUE(turned) << "a keyframed scale is not checked when only the rotation is given";
    EXPECT_EQ(turned->scale, keyed.scale);
    EXPECT_EQ(turned->rotation, (std::optional<types::AnimatableValue<double>>{types::Static<double>{45}}));
    EXPECT_EQ(refusal_text(transformed(keyed, {"c", 120, {}, {}, {}}).error()),
              kRejected + "scale is keyframed \u2014 a static write would delete the animation; use set_clip_keyframes "
                          "to change the curve");
    const auto lowered = transformed(keyed, {"c", {}, {}, 80, {}});
    ASSERT_TRUE(lowered);
    EXPECT_EQ(std::get<types::Static<types::Position>>(*lowered->position).value,
              (types::Position{DimensionValue::px(12), DimensionValue::percent(80)}))
        << "the other axis keeps its unit";

    types::SpatialOps wide;
    wide.scale = types::Static<types::Scale>{{DimensionValue::percent(200), DimensionValue::percent(100)}};
    EXPECT_EQ(std::get<types::Static<types::Scale>>(*transformed(wide, {"c", 50, {}, {}, {}})->scale).value,
              (types::Scale{DimensionValue::percent(50), DimensionValue::percent(50)}));
    EXPECT_EQ(refusal_text(check_transform_args({"c", {}, {}, {}, {}}).error()),
              kRejected + "no transform given \u2014 provide at least one of scale_percent, position_x_percent, "
                          "position_y_percent, rotation_deg");
}

TEST(EffectArgs, RecordsReadTheirKeys) {
    const auto fade = json::from_text<SetAudioFadeArgs>(R"({"clip_id":"c","fade_out_sec":0.5,"curve":null})");
    ASSERT_TRUE(fade) << fade.error().to_string();
    EXPECT_EQ(*fade, (SetAudioFadeArgs{"c", std::nullopt, 0.5, std::nullopt}));
    const auto lower = json::from_text<SetAudioFadeArgs>(R"({"clip_id":"c","curve":"linear"})");
    ASSERT_FALSE(lower);
    EXPECT_NE(lower.error().to_string().find(
                  "unknown variant `linear`, expected one of `Linear`, `EqualPower`, `EqualGain`, `ExponentialFade`"),
              std::string::npos)
        << lower.error().to_string();
    EXPECT_EQ(*json::from_text<SetClipCropArgs>(R"(["c",1,null,3])"), (SetClipCropArgs{"c", 1, {}, 3, {}}));
    EXPECT_FALSE(json::from_text<SetClipOpacityArgs>(R"({"clip_id":"c"})"));
    EXPECT_FALSE(json::from_text<SetClipTransformArgs>(R"({"clip_id":"c","rotation_deg":1,"rotation_deg":2})"));
}

class EffectTools : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&sequence_undo::register_commands});
        auto s = every_kind();
        s.tracks.push_back(state::editor::clip_fixture::track(2, types::TrackType::Audio, {media(20, 2, sec(0), sec(4))}));
        edit([&](types::ProjectState& p) {
            p.sequences = {s};
            p.active_sequence_id = s.id;
        });
    }
    ToolOutcome run(const std::string& tool, const nlohmann::json& args) {
        return runtime::block_on(execute_tool(tool, args.dump(), app_, state_, false));
    }
    std::string id(int n) { return uid(n).to_string(); }
    const types::clip::Clip& clip(const types::ProjectState& p, std::size_t track, std::size_t item) {
        return *p.sequences[0].tracks[track].clips[item].get_if<types::clip::Clip>();
    }
};

TEST_F(EffectTools, EachToolIsOneUndoStep) {
    const auto crop = run("set_clip_crop", {{"clip_id", id(10)}, {"left", 10}});
    ASSERT_FALSE(crop.is_error) << crop.result;
    EXPECT_EQ(nlohmann::json::parse(crop.result), (nlohmann::json{{"clip_count", 7}, {"ok", true}}));
    EXPECT_EQ(clip(project(), 0, 0).spatial.crop,
              (std::optional<types::AnimatableValue<types::CropRect>>{
                  types::Static<types::CropRect>{window(10, 0, 90, 100)}}));
    const auto moved = run("set_clip_transform", {{"clip_id", id(13)}, {"scale_percent", 50}});
    ASSERT_FALSE(moved.is_error) << moved.result;
    // The tool sets no range: 1.5 reaches the editor, which reads it by its
    // own rule.
    const auto over = run("set_clip_opacity", {{"clip_id", id(13)}, {"opacity", 1.5}});
    ASSERT_FALSE(over.is_error) << over.result;
    const auto faded = run("set_clip_opacity", {{"clip_id", id(11)}, {"opacity", 0.25}});
    ASSERT_FALSE(faded.is_error) << faded.result;
    EXPECT_EQ(project().sequences[0].tracks[0].clips[1].get_if<types::clip::TextClip>()->opacity,
              (types::AnimatableValue<double>{types::Static<double>{0.25}}));
    const auto both = run("set_audio_fade", {{"clip_id", id(20)}, {"fade_in_sec", 0.5}, {"fade_out_sec", 1}});
    ASSERT_FALSE(both.is_error) << both.result;
    EXPECT_EQ(both.result, R"({"fades":2,"ok":true})");
    const auto sound = clip(project(), 1, 0);
    EXPECT_EQ(sound.audio_crossfade_in,
              (std::optional<types::AudioCrossfade>{{types::Time{1, 2}, types::CrossfadeCurve::EqualPower}}));
    EXPECT_EQ(sound.audio_crossfade_out,
              (std::optional<types::AudioCrossfade>{{types::Time{1, 1}, types::CrossfadeCurve::EqualPower}}));
    EXPECT_EQ(undo_entries(), 5u) << "the two fades are one step";
    ok("undo", nlohmann::json::object());
    EXPECT_FALSE(clip(project(), 1, 0).audio_crossfade_in);
    EXPECT_FALSE(clip(project(), 1, 0).audio_crossfade_out);
}

// The runner of several commands: a refusal of the second puts back what the
// first changed and records nothing; otherwise each lands.
TEST_F(EffectTools, SeveralCommandsLandAllOrNone) {
    const auto before = project().sequences;
    const auto split_at = [](int id, double at) {
        return edit::EditCommand{edit::SplitClip{uid(id), sec(at)}};
    };
    const auto applying = [&](std::vector<edit::EditCommand> commands) {
        ManyCommandsStep step = [commands](const types::Sequence&) -> Result<std::vector<edit::EditCommand>> {
            return commands;
        };
        return runtime::block_on(apply_commands_all_or_none(std::move(step), app_, state_, false));
    };
    const auto refused = applying({split_at(20, 1), split_at(77, 1)});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refusal_text(refused.error()).starts_with(kRejected + "timeline edit failed: ")) << refusal_text(refused.error());
    EXPECT_EQ(project().sequences, before);
    EXPECT_EQ(undo_entries(), 0u);
    const auto landed = applying({split_at(20, 2), split_at(20, 1)});
    ASSERT_TRUE(landed) << refusal_text(landed.error());
    EXPECT_EQ(*landed, 2u);
    EXPECT_EQ(project().sequences[0].tracks[1].clips.size(), 3u);
    EXPECT_EQ(undo_entries(), 2u);
}

TEST_F(EffectTools, RefusalsChangeNothing) {
    edit([&](types::ProjectState& p) {
        p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>()->opacity =
            types::Animated<double>{{{types::Time{0, 1}, 0.0, types::easing::Linear{}}}};
    });
    const auto before = project().sequences;
    struct Case {
        std::string tool;
        nlohmann::json args;
        std::string error;
    };
    const Case cases[] = {
        {"set_clip_opacity", {{"clip_id", id(10)}, {"opacity", 0.5}},
         kRejected + "opacity is keyframed \u2014 a static write would delete the animation; use set_clip_keyframes "
                     "to change the curve"},
        {"set_clip_opacity", {{"clip_id", id(15)}, {"opacity", 0.5}},
         kRejected + "this clip type does not support opacity"},
        {"set_clip_crop", {{"clip_id", id(12)}, {"left", 5}},
         kRejected + "this clip type does not support spatial transforms"},
        {"set_clip_crop", {{"clip_id", id(10)}, {"left", 60}, {"right", 40}},
         kRejected + "crop leaves nothing visible \u2014 left+right and top+bottom must each be under 100 percent"},
        {"set_clip_transform", {{"clip_id", "nope"}, {"rotation_deg", 5}}, kRejected + "invalid clip_id: nope"},
        {"set_clip_transform", {{"clip_id", id(77)}, {"rotation_deg", 5}},
         kRejected + "clip " + id(77) + " not found on the active sequence"},
        {"set_audio_fade", {{"clip_id", id(20)}},
         kRejected + "no fade given \u2014 provide fade_in_sec and/or fade_out_sec"},
        {"set_audio_fade", {{"clip_id", id(20)}, {"fade_in_sec", 0}},
         kRejected + "fade duration must be positive, got 0"},
    };
    for (const Case& c : cases) {
        const auto outcome = run(c.tool, c.args);
        EXPECT_TRUE(outcome.is_error) << c.tool << " " << c.args.dump();
        EXPECT_EQ(nlohmann::json::parse(outcome.result)["error"], c.error) << c.tool << " " << c.args.dump();
    }
    const auto unreadable = run("set_audio_fade", {{"clip_id", id(20)}, {"fade_in_sec", 1}, {"curve", "linear"}});
    EXPECT_TRUE(nlohmann::json::parse(unreadable.result)["error"].get<std::string>().starts_with(
        "invalid args for set_audio_fade: unknown variant `linear`"))
        << unreadable.result;
    EXPECT_EQ(undo_entries(), 0u);
    EXPECT_EQ(project().sequences, before);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::domain_ops::effect
