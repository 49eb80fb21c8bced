#include "state/editor/effect_ops.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "sequence/tracks_delta.hpp"
#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/effect_sequence.hpp"
#include "src/state/editor/support/random_sequence.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/dispatch.hpp"
#include "state/editor/property_ops.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using planner_test::message_of;
using test::editor::json_text;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::Time;

// One clip of every kind: media on a video and on an audio track, and the
// five other kinds on the video track.
struct EffectFixture {
    types::Sequence sequence;
    utils::Uuid video, audio;                       // media clips
    utils::Uuid text, caption, matte, adjustment, nested;

    types::clip::ClipItem& item(const utils::Uuid& id) {
        const auto at = find_clip(sequence, id);
        if (!at) throw std::logic_error("no clip");
        return sequence.tracks[at->track].clips[at->clip];
    }
    types::clip::Clip& media(const utils::Uuid& id) { return *item(id).get_if<types::clip::Clip>(); }
};

EffectFixture effect_fixture() {
    SequenceBuilder b(25);
    const auto v = b.track(types::TrackType::Video);
    const auto a = b.track(types::TrackType::Audio);
    const auto c = b.track(types::TrackType::Caption);
    EffectFixture f;
    f.video = b.media(v, sec(0), sec(10));
    f.audio = b.media(a, sec(0), sec(10));
    f.text = b.text(v, sec(11), sec(12));
    f.caption = b.caption(c, sec(0), sec(1));
    auto add = [&](types::clip::ClipItem item, Time in) {
        item.visit([&](auto& r) {
            r.id = b.next_id();
            r.track_id = v;
            r.timeline_in = in;
            r.timeline_out = in + sec(1);
        });
        const auto id = item.id();
        b.track_of(v).clips.push_back(std::move(item));
        return id;
    };
    f.matte = add(types::clip::ColorMatteClip{}, sec(13));
    f.adjustment = add(types::clip::AdjustmentLayerClip{}, sec(15));
    f.nested = add(types::clip::NestedClip{}, sec(17));
    f.sequence = b.build();
    return f;
}

// The editor's handlers with the clip property family in place: keyframe
// edits and folded crops are undone by clip property commands.
EditOutcome apply_edit(types::Sequence& sequence, const EditCommand& command) {
    static const FamilyHandlers handlers = [] {
        FamilyHandlers h = SequenceEditor::handlers();
        h[static_cast<std::size_t>(ce::EditFamily::ClipProperties)] = &dispatch_property;
        return h;
    }();
    return SequenceEditor::apply_with(handlers, sequence, command);
}

// Applies `command`, then its inverse list; the sequence must come back.
InverseList round_trip(types::Sequence& s, const EditCommand& command) {
    const auto before = json_text(s);
    auto r = apply_edit(s, command);
    EXPECT_TRUE(r) << message_of(r);
    if (!r) return {};
    types::Sequence after = s;
    for (const auto& inverse : *r) {
        auto undone = apply_edit(s, inverse);
        EXPECT_TRUE(undone) << message_of(undone) << " undoing with " << ce::to_debug_string(inverse);
    }
    EXPECT_EQ(json_text(s), before);
    s = std::move(after);
    return *r;
}

types::VideoEffect effect(const char* kind, const utils::Uuid& id) {
    auto e = *types::VideoEffect::new_default(kind);
    e.id = id;
    return e;
}

types::AudioEffect audio_effect(const char* kind, const utils::Uuid& id) {
    auto e = *types::AudioEffect::new_default(kind);
    e.id = id;
    return e;
}

utils::Uuid uid(const char* name) {
    static const utils::Uuid space = *utils::Uuid::parse("8a1f3c5e-0d2b-4e7a-9c61-3b5d7f9e1a20");
    return utils::Uuid::v5(space, name);
}

// ---- video effects --------------------------------------------------------------

TEST(EffectCommands, AddedEffectJoinsTheEndAndUndoRemovesIt) {
    for (const bool adjustment : {false, true}) {
        SCOPED_TRACE(adjustment);
        auto f = effect_fixture();
        const auto clip = adjustment ? f.adjustment : f.video;
        auto inverse = round_trip(f.sequence, ce::AddVideoEffect{clip, "GaussianBlur", uid("blur")});
        const auto& effects = adjustment ? f.item(clip).get_if<types::clip::AdjustmentLayerClip>()->effects
                                         : f.media(clip).effects;
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_EQ(effects[0].id, uid("blur"));
        EXPECT_EQ(types::type_name(effects[0].params), "GaussianBlur");
        ASSERT_EQ(inverse.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<ce::RemoveVideoEffect>(inverse[0]));
    }
}

TEST(EffectCommands, ClipControlEffectsFoldIntoTheGrade) {
    auto f = effect_fixture();
    f.media(f.video).color_ops.contrast = types::Static<double>{20};
    auto inverse = round_trip(f.sequence, ce::AddVideoEffect{f.video, "BrightnessContrast", std::nullopt});
    EXPECT_TRUE(f.media(f.video).effects.empty());
    ASSERT_EQ(inverse.size(), 1u);
    const auto* undo = std::get_if<ce::SetClipColorOps>(&inverse[0]);
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->color_ops.contrast, (types::AnimatableValue<double>{types::Static<double>{20}}));
    EXPECT_NE(f.media(f.video).color_ops, undo->color_ops);

    // On an adjustment layer too (the layer has no transform).
    inverse = round_trip(f.sequence, ce::AddVideoEffect{f.adjustment, "LumetriColor", std::nullopt});
    EXPECT_TRUE(f.item(f.adjustment).get_if<types::clip::AdjustmentLayerClip>()->effects.empty());
    EXPECT_TRUE(std::holds_alternative<ce::SetClipColorOps>(inverse.at(0)));
}

TEST(EffectCommands, CropFoldsIntoTheTransformOfMediaOnly) {
    auto f = effect_fixture();
    auto r = apply_edit(f.sequence, ce::AddVideoEffect{f.video, "Crop", std::nullopt});
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_TRUE(f.media(f.video).effects.empty());
    EXPECT_TRUE(f.media(f.video).spatial.crop.has_value());
    ASSERT_EQ(r->size(), 1u);
    const auto* undo = std::get_if<ce::SetClipSpatial>(&r->front());
    ASSERT_NE(undo, nullptr);
    EXPECT_FALSE(undo->spatial.crop.has_value());

    const auto before = json_text(f.sequence);
    EXPECT_EQ(message_of(apply_edit(f.sequence, ce::AddVideoEffect{f.adjustment, "Crop", std::nullopt})),
              "Video effect type is not supported on adjustment layers: Crop");
    EXPECT_EQ(json_text(f.sequence), before);
}

TEST(EffectCommands, AddVideoEffectRefusals) {
    auto f = effect_fixture();
    const auto missing = uid("missing");
    const std::vector<std::pair<EditCommand, std::string>> cases{
        // The type is checked before the clip.
        {ce::AddVideoEffect{missing, "NoSuchEffect", std::nullopt}, "Unknown video effect type: NoSuchEffect"},
        {ce::AddVideoEffect{missing, "GaussianBlur", std::nullopt}, "Clip not found"},
        {ce::AddVideoEffect{f.audio, "GaussianBlur", std::nullopt}, "Cannot add video effects to non-video tracks"},
        {ce::AddVideoEffect{f.caption, "GaussianBlur", std::nullopt}, "Cannot add video effects to non-video tracks"},
        {ce::AddVideoEffect{f.text, "GaussianBlur", std::nullopt}, "Cannot add video effects to this clip type"},
        {ce::AddVideoEffect{f.matte, "Glow", std::nullopt}, "Cannot add video effects to this clip type"},
        {ce::AddVideoEffect{f.nested, "Glow", std::nullopt}, "Cannot add video effects to this clip type"},
        {ce::AddVideoEffect{f.video, "AutoReframe", std::nullopt}, "Unsupported video effect type: AutoReframe"},
        {ce::AddVideoEffect{f.adjustment, "AutoReframe", std::nullopt}, "Unsupported video effect type: AutoReframe"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(message);
        const auto before = json_text(f.sequence);
        EXPECT_EQ(message_of(apply_edit(f.sequence, command)), message);
        EXPECT_EQ(json_text(f.sequence), before);
    }
}

TEST(EffectCommands, EffectListEdits) {
    auto f = effect_fixture();
    auto& effects = f.media(f.video).effects;
    effects = {effect("GaussianBlur", uid("a")), effect("Glow", uid("b"))};

    round_trip(f.sequence, ce::RemoveVideoEffect{f.video, uid("a")});
    round_trip(f.sequence, ce::UpdateVideoEffect{f.video, uid("b"), *types::default_params("Sharpen")});
    round_trip(f.sequence, ce::SetVideoEffectEnabled{f.video, uid("b"), false});
    round_trip(f.sequence, ce::SetVideoEffectRange{f.video, uid("b"), types::EffectTimeRange{sec(1), sec(2)}});

    // Restore past the end appends.
    f.media(f.video).effects = {effect("GaussianBlur", uid("a")), effect("Glow", uid("b"))};
    auto r = apply_edit(f.sequence, ce::RestoreVideoEffect{f.video, effect("Mosaic", uid("c")), ce::Index{99}});
    ASSERT_TRUE(r) << message_of(r);
    ASSERT_EQ(f.media(f.video).effects.size(), 3u);
    EXPECT_EQ(f.media(f.video).effects[2].id, uid("c"));

    // Removing puts the effect back at its old place.
    r = apply_edit(f.sequence, ce::RemoveVideoEffect{f.video, uid("a")});
    ASSERT_TRUE(r);
    const auto* restore = std::get_if<ce::RestoreVideoEffect>(&r->front());
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->index.value, 0u);
    EXPECT_EQ(restore->effect.id, uid("a"));
}

TEST(EffectCommands, ParamAnimationEntries) {
    auto f = effect_fixture();
    f.media(f.video).effects = {effect("GaussianBlur", uid("a"))};
    const types::AnimatableValue<double> ramp =
        types::Animated<double>{{{sec(0), 1.0, types::easing::Linear{}}, {sec(1), 9.0, types::easing::Linear{}}}};

    // No entry, no animation: nothing changes and the inverse carries none.
    const auto before = json_text(f.sequence);
    auto r = apply_edit(f.sequence, ce::SetVideoEffectParamAnimation{f.video, uid("a"), "radius", std::nullopt});
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(json_text(f.sequence), before);
    EXPECT_FALSE(std::get<ce::SetVideoEffectParamAnimation>(r->front()).animation.has_value());

    auto inverse = round_trip(f.sequence, ce::SetVideoEffectParamAnimation{f.video, uid("a"), "radius", ramp});
    EXPECT_EQ(f.media(f.video).effects[0].animations.at("radius"), ramp);
    EXPECT_FALSE(std::get<ce::SetVideoEffectParamAnimation>(inverse[0]).animation.has_value());
    inverse = round_trip(f.sequence, ce::SetVideoEffectParamAnimation{f.video, uid("a"), "radius", std::nullopt});
    EXPECT_TRUE(f.media(f.video).effects[0].animations.empty());
    EXPECT_EQ(std::get<ce::SetVideoEffectParamAnimation>(inverse[0]).animation, ramp);
}

TEST(EffectCommands, VideoEffectLaneRefusals) {
    auto f = effect_fixture();
    f.media(f.video).effects = {effect("GaussianBlur", uid("a"))};
    const auto params = *types::default_params("Glow");
    // Kinds the renderer has no filter for are refused by the render
    // compiler's edit check, before the editor's own lane rules.
    const auto unrendered = [&](std::string_view kind) {
        return "MLT migration does not yet support " + std::string(kind) + " (clip " + f.video.to_string() +
               " effect " + uid("a").to_string() + ")";
    };
    const std::vector<std::pair<EditCommand, std::string>> cases{
        {ce::RemoveVideoEffect{f.text, uid("a")}, "This clip type has no video effects"},
        {ce::RemoveVideoEffect{f.video, uid("zzz")}, "Video effect not found"},
        {ce::RestoreVideoEffect{f.matte, effect("Glow", uid("b")), ce::Index{0}}, "This clip type has no video effects"},
        {ce::UpdateVideoEffect{f.nested, uid("a"), params}, "This clip type has no video effects"},
        {ce::UpdateVideoEffect{f.video, uid("a"), *types::default_params("HueSaturation")},
         unrendered("HueSaturation")},
        {ce::UpdateVideoEffect{f.video, uid("a"), *types::default_params("AutoReframe")},
         unrendered("AutoReframe")},
        {ce::SetVideoEffectEnabled{f.caption, uid("a"), false}, "This clip type has no video effects"},
        {ce::SetVideoEffectRange{f.video, uid("zzz"), std::nullopt}, "Video effect not found"},
        {ce::SetVideoEffectParamAnimation{f.video, uid("zzz"), "radius", std::nullopt}, "Video effect not found"},
        {ce::SetClipColorOps{f.caption, {}}, "This clip type does not support color correction"},
        {ce::SetClipColorOps{f.matte, {}}, "This clip type does not support color correction"},
        {ce::SetClipColorOps{uid("missing"), {}}, "Clip not found: " + uid("missing").to_string()},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(ce::to_debug_string(command));
        const auto before = json_text(f.sequence);
        EXPECT_EQ(message_of(apply_edit(f.sequence, command)), message);
        EXPECT_EQ(json_text(f.sequence), before);
    }
}

TEST(EffectCommands, ColorOpsReplaceTheWholeGrade) {
    auto f = effect_fixture();
    f.item(f.adjustment).get_if<types::clip::AdjustmentLayerClip>()->color_ops.exposure = types::Static<double>{1};
    types::ColorOps grade;
    grade.saturation = types::Static<double>{30};
    round_trip(f.sequence, ce::SetClipColorOps{f.adjustment, grade});
    EXPECT_EQ(f.item(f.adjustment).get_if<types::clip::AdjustmentLayerClip>()->color_ops, grade);
}

// ---- masks ------------------------------------------------------------------------

TEST(EffectCommands, NewMaskDefaults) {
    auto f = effect_fixture();
    const types::MaskShape shape = types::mask_shape::Ellipse{0.5, 0.5, 0.25, 0.25};
    auto r = round_trip(f.sequence, ce::AddMask{f.video, shape, uid("m")});
    ASSERT_EQ(f.media(f.video).masks.size(), 1u);
    const auto& m = f.media(f.video).masks[0];
    EXPECT_EQ(m.id, uid("m"));
    EXPECT_EQ(m.shape, shape);
    EXPECT_EQ(m.params, (types::MaskParams{0, 0, 1.0, false, types::MaskBlendMode::Add}));
    EXPECT_FALSE(m.path_keyframes);

    // Without an id the mask gets a fresh one, which the inverse names.
    r = round_trip(f.sequence, ce::AddMask{f.video, shape, std::nullopt});
    ASSERT_EQ(f.media(f.video).masks.size(), 2u);
    EXPECT_EQ(std::get<ce::RemoveMask>(r[0]).mask_id, f.media(f.video).masks[1].id);
    EXPECT_NE(f.media(f.video).masks[1].id, uid("m"));
}

TEST(EffectCommands, MaskEditsAndRestorePositions) {
    auto f = effect_fixture();
    auto& masks = f.media(f.video).masks;
    masks.push_back({uid("m1"), types::mask_shape::Rect{0, 0, 1, 1}, {}, std::nullopt});
    masks.push_back({uid("m2"), types::mask_shape::Rect{0, 0, 0.5, 0.5}, {}, std::nullopt});

    round_trip(f.sequence, ce::UpdateMaskPath{f.video, uid("m2"), types::mask_shape::Ellipse{}});
    round_trip(f.sequence, ce::UpdateMaskParams{f.video, uid("m1"), {1, 2, 0.5, true, types::MaskBlendMode::Intersect}});
    types::KeyframeTrack<types::BezierPath> path{{{sec(0), {types::BezierPoint{}}, types::easing::Linear{}}}};
    round_trip(f.sequence, ce::SetMaskPathKeyframes{f.video, uid("m1"), path});
    auto inverse = round_trip(f.sequence, ce::RemoveMask{f.video, uid("m2")});
    EXPECT_EQ(std::get<ce::RestoreMask>(inverse[0]).index.value, 1u);

    EXPECT_EQ(f.media(f.video).masks.size(), 1u);
    f.media(f.video).masks.push_back({uid("m2"), types::mask_shape::Rect{0, 0, 0.5, 0.5}, {}, std::nullopt});
    const types::Mask extra{uid("m3"), types::mask_shape::Ellipse{}, {}, std::nullopt};
    // Index equal to the count appends; count + 1 is refused.
    const auto before = json_text(f.sequence);
    EXPECT_EQ(message_of(apply_edit(f.sequence, ce::RestoreMask{f.video, extra, ce::Index{3}})),
              "Cannot restore mask at index 3; mask count is 2");
    EXPECT_EQ(message_of(apply_edit(f.sequence, ce::RestoreMask{f.video, types::Mask{uid("m1"), {}, {}, {}},
                                                                         ce::Index{0}})),
              "Mask already exists: " + uid("m1").to_string());
    EXPECT_EQ(json_text(f.sequence), before);
    round_trip(f.sequence, ce::RestoreMask{f.video, extra, ce::Index{2}});
    EXPECT_EQ(f.media(f.video).masks.back().id, uid("m3"));
    f.media(f.video).masks.pop_back();
    round_trip(f.sequence, ce::RestoreMask{f.video, extra, ce::Index{0}});
    EXPECT_EQ(f.media(f.video).masks.front().id, uid("m3"));
}

TEST(EffectCommands, MaskRefusals) {
    auto f = effect_fixture();
    const std::vector<std::pair<EditCommand, std::string>> cases{
        {ce::AddMask{uid("missing"), {}, std::nullopt}, "Clip not found"},
        {ce::AddMask{f.adjustment, {}, std::nullopt}, "Masks can only be added to media clips"},
        {ce::RemoveMask{f.text, uid("m")}, "This clip type has no masks"},
        {ce::RemoveMask{f.video, uid("m")}, "Mask not found"},
        {ce::RestoreMask{f.matte, types::Mask{}, ce::Index{0}}, "Masks can only be restored to media clips"},
        {ce::UpdateMaskPath{f.video, uid("m"), {}}, "Mask not found"},
        {ce::UpdateMaskParams{f.nested, uid("m"), {}}, "This clip type has no masks"},
        {ce::SetMaskPathKeyframes{f.video, uid("m"), std::nullopt}, "Mask not found"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(ce::to_debug_string(command));
        const auto before = json_text(f.sequence);
        EXPECT_EQ(message_of(apply_edit(f.sequence, command)), message);
        EXPECT_EQ(json_text(f.sequence), before);
    }
}

// ---- audio effects -------------------------------------------------------------------

TEST(EffectCommands, AudioEffectChain) {
    auto f = effect_fixture();
    auto inverse = round_trip(f.sequence, ce::AddAudioEffect{f.audio, "Compressor", uid("c")});
    ASSERT_EQ(f.media(f.audio).audio_effects.size(), 1u);
    EXPECT_EQ(f.media(f.audio).audio_effects[0].params.value("ratio"), 4.0);
    EXPECT_EQ(std::get<ce::RemoveAudioEffect>(inverse[0]).effect_id, uid("c"));

    f.media(f.audio).audio_effects.push_back(audio_effect("Gate", uid("g")));
    round_trip(f.sequence, ce::UpdateAudioEffect{f.audio, uid("g"), types::AudioEffectParams::defaults(types::AudioEffectKind::Reverb)});
    round_trip(f.sequence, ce::SetAudioEffectEnabled{f.audio, uid("c"), false});
    inverse = round_trip(f.sequence, ce::RemoveAudioEffect{f.audio, uid("g")});
    EXPECT_EQ(std::get<ce::RestoreAudioEffect>(inverse[0]).index.value, 1u);
    round_trip(f.sequence, ce::RestoreAudioEffect{f.audio, audio_effect("Limiter", uid("l")), ce::Index{1}});  // appends
    round_trip(f.sequence, ce::RestoreAudioEffect{f.audio, audio_effect("Limiter", uid("l2")), ce::Index{0}});
    EXPECT_EQ(f.media(f.audio).audio_effects.front().id, uid("l2"));
}

TEST(EffectCommands, AudioEffectRefusals) {
    auto f = effect_fixture();
    f.media(f.audio).audio_effects = {audio_effect("Gate", uid("g")), audio_effect("DeNoise", uid("d"))};
    const auto params = types::AudioEffectParams::defaults(types::AudioEffectKind::Limiter);
    const std::vector<std::pair<EditCommand, std::string>> cases{
        {ce::AddAudioEffect{uid("missing"), "Flanger", std::nullopt}, "Unknown audio effect type: Flanger"},
        {ce::AddAudioEffect{uid("missing"), "Gate", std::nullopt}, "Clip not found"},
        {ce::AddAudioEffect{f.video, "Gate", std::nullopt}, "Cannot add audio effects to non-audio tracks"},
        {ce::AddAudioEffect{f.text, "Gate", std::nullopt}, "Cannot add audio effects to non-audio tracks"},
        {ce::RemoveAudioEffect{f.text, uid("g")}, "Only media clips have audio effects"},
        {ce::RemoveAudioEffect{f.audio, uid("zzz")}, "Audio effect not found"},
        {ce::UpdateAudioEffect{f.matte, uid("g"), params}, "Only media clips have audio effects"},
        {ce::SetAudioEffectEnabled{f.adjustment, uid("g"), false}, "This clip type has no audio effects"},
        {ce::SetAudioEffectEnabled{f.audio, uid("zzz"), false}, "Audio effect not found"},
        {ce::RestoreAudioEffect{f.caption, audio_effect("Gate", uid("n")), ce::Index{0}}, "Only media clips support audio effects"},
        {ce::RestoreAudioEffect{f.audio, audio_effect("Gate", uid("d")), ce::Index{0}},
         "Audio effect already exists: " + uid("d").to_string()},
        {ce::RestoreAudioEffect{f.audio, audio_effect("Gate", uid("n")), ce::Index{3}},
         "Cannot restore audio effect at index 3; chain length is 2"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(ce::to_debug_string(command));
        const auto before = json_text(f.sequence);
        EXPECT_EQ(message_of(apply_edit(f.sequence, command)), message);
        EXPECT_EQ(json_text(f.sequence), before);
    }
}

TEST(EffectCommands, AudioEffectsNeedAMediaClipOnAnAudioTrack) {
    // A text clip placed on an audio track passes the track rule and is
    // refused for its kind.
    SequenceBuilder b(25);
    const auto a = b.track(types::TrackType::Audio);
    const auto title = b.text(a, sec(0), sec(1));
    auto s = b.build();
    EXPECT_EQ(message_of(apply_edit(s, ce::AddAudioEffect{title, "Gate", std::nullopt})),
              "Only media clips support audio effects");
}

// ---- source range and remix -------------------------------------------------------------

TEST(EffectCommands, AudioSourceRange) {
    auto f = effect_fixture();
    round_trip(f.sequence, ce::SetAudioSourceRange{f.audio, sec(1), sec(3)});
    EXPECT_EQ(f.media(f.audio).audio_source_in, sec(1));
    round_trip(f.sequence, ce::SetAudioSourceRange{f.audio, std::nullopt, std::nullopt});
    EXPECT_FALSE(f.media(f.audio).audio_source_out);
    EXPECT_EQ(message_of(apply_edit(f.sequence, ce::SetAudioSourceRange{f.text, {}, {}})),
              "Only media clips have audio source range");
}

TEST(EffectCommands, RemixStretchesOnTheTickGrid) {
    struct Case {
        double target;
        double speed;
        Time length;
    };
    const Case cases[] = {
        {5, 2, sec(5)},
        {2000, 0.01, sec(2000)},  // the speed is clamped, the length is as asked
        {0.01, 100, sec(0.01)},   // clamped at the top
        {0.25, 40, Time::from_rational(1, 4)},
        {1.0 / 7, 70, Time::from_rational(42900, 300300)},  // 42900 ticks, reduced to 1/7
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto f = effect_fixture();
        f.media(f.audio).speed = types::Animated<double>{{{sec(0), 1.0, types::easing::Linear{}}, {sec(5), 3.0, types::easing::Linear{}}}};
        f.media(f.audio).source_speed_points = std::vector<types::Keyframe<double>>{{sec(0), 1.0, {}}, {sec(5), 1.0, {}}};
        f.media(f.audio).timeline_in = sec(1);
        f.media(f.audio).timeline_out = sec(11);
        const auto inverse = round_trip(f.sequence, ce::SetAudioRemix{f.audio, "Stretch", c.target});
        const auto& clip = f.media(f.audio);
        ASSERT_TRUE(std::holds_alternative<types::Static<double>>(clip.speed));
        EXPECT_DOUBLE_EQ(std::get<types::Static<double>>(clip.speed).value, c.speed);
        EXPECT_FALSE(clip.source_speed_points);
        EXPECT_EQ(clip.timeline_in, sec(1));
        ASSERT_GE(inverse.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<ce::RemoveClips>(inverse[0]));
        EXPECT_TRUE(std::holds_alternative<ce::RestoreClips>(inverse[1]));
        EXPECT_EQ(clip.timeline_out, sec(1) + c.length);
    }
}

TEST(EffectCommands, RemixRefusals) {
    auto f = effect_fixture();
    const std::vector<std::pair<EditCommand, std::string>> cases{
        {ce::SetAudioRemix{uid("missing"), "Stretch", 0.0}, "Target duration must be positive"},
        {ce::SetAudioRemix{f.audio, "Stretch", -1}, "Target duration must be positive"},
        {ce::SetAudioRemix{uid("missing"), "Stretch", 1}, "Clip not found"},
        {ce::SetAudioRemix{f.text, "Stretch", 1}, "Only media clips support audio remix"},
        {ce::SetAudioRemix{f.audio, "Remix", 1},
         "Audio Remix (segment-based) is a v2 feature. Use method=\"Stretch\" for time-stretch fallback."},
        {ce::SetAudioRemix{f.audio, "stretch", 1}, "Unknown remix method: stretch"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(ce::to_debug_string(command));
        const auto before = json_text(f.sequence);
        EXPECT_EQ(message_of(apply_edit(f.sequence, command)), message);
        EXPECT_EQ(json_text(f.sequence), before);
    }
}

TEST(EffectCommands, RemixOnALockedTrackIsRefusedBecauseItCouldNotBeUndone) {
    auto f = effect_fixture();
    f.sequence.tracks[1].is_locked = true;
    const auto before = json_text(f.sequence);
    EXPECT_EQ(message_of(apply_edit(f.sequence, ce::SetAudioRemix{f.audio, "Stretch", 5})),
              "track_locked: Cannot retime a clip on a locked track");
    EXPECT_EQ(json_text(f.sequence), before);
}

TEST(EffectCommands, OtherKindsAreARoutingFault) {
    auto f = effect_fixture();
    const auto r = dispatch_effect(f.sequence, ce::AddMarker{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Internal error: unexpected command in dispatch_effect");
}

// ---- properties over generated sequences ---------------------------------------------------
// Effect and transition commands aimed at generated sequences: a refusal
// changes nothing, a success is undone by its inverse list (JSON-equal), and
// the recorded command replays to the same sequence (the same ids).

TEST(EffectCommandProperty, InverseRestoresRefusalChangesNothingReplayIsIdentical) {
    int applied = 0;
    int refused = 0;
    for (std::uint64_t seed = 0; seed < 120; ++seed) {
        const types::Sequence start = test::editor::random_effect_sequence(seed);
        const auto start_text = json_text(start);
        for (std::uint64_t n = 0; n < 12; ++n) {
            const auto command = test::editor::random_effect_command(start, seed * 1000 + n);
            SCOPED_TRACE("seed " + std::to_string(seed) + " command " + ce::to_debug_string(command));
            types::Sequence s = start;
            auto r = apply_edit(s, command);
            if (!r) {
                ++refused;
                EXPECT_EQ(json_text(s), start_text);
                continue;
            }
            ++applied;
            const auto after_text = json_text(s);

            EditCommand recorded = command;
            commands::sequence::record_replay_ids(recorded, r->empty() ? nullptr : &r->front());
            types::Sequence replay = start;
            ASSERT_TRUE(apply_edit(replay, recorded));
            EXPECT_EQ(json_text(replay), after_text);

            for (const auto& inverse : *r) {
                auto undone = apply_edit(s, inverse);
                ASSERT_TRUE(undone) << message_of(undone) << " undoing with " << ce::to_debug_string(inverse);
            }
            EXPECT_EQ(json_text(s), start_text);
        }
    }
    // Both paths are exercised in earnest.
    EXPECT_GT(applied, 250);
    EXPECT_GT(refused, 100);
}

TEST(EffectCommandProperty, TransitionIdsAreTheSameOnEveryReplay) {
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        const types::Sequence start = test::editor::random_effect_sequence(seed);
        for (const auto& id : test::editor::all_clip_ids(start)) {
            for (const auto edge : {commands::sequence::ClipEdge::In, commands::sequence::ClipEdge::Out}) {
                const ce::ApplyTransition command{id, edge, types::TransitionType::Dissolve, sec(0.5),
                                                  types::TransitionAlign::Center, std::nullopt, std::nullopt};
                types::Sequence a = start;
                types::Sequence b = start;
                const bool ok = apply_edit(a, command).has_value();
                EXPECT_EQ(apply_edit(b, command).has_value(), ok);
                EXPECT_EQ(json_text(a), json_text(b));
            }
        }
    }
}

}  // namespace
}  // namespace tavik::state::editor
