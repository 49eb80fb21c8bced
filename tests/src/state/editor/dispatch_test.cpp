#include "state/editor/dispatch.hpp"
#include "state/editor/validation.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/pending_families.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using commands::edit::EditFamily;
using planner_test::message_of;
using test::editor::json_text;
using test::editor::ratio;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::Time;
using types::TrackType;

// ---- a handler table that records what reached it ---------------------------

struct Call {
    EditFamily family;
    std::size_t kind;
};
std::vector<Call> g_calls;
std::optional<EditCommand> g_seen;

template <EditFamily F>
EditOutcome record(types::Sequence&, const EditCommand& command) {
    g_calls.push_back({F, command.index()});
    g_seen = command;
    return InverseList{};
}

FamilyHandlers recording_handlers() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return FamilyHandlers{&record<static_cast<EditFamily>(I)>...};
    }(std::make_index_sequence<ce::kEditFamilyCount>{});
}

// The command as the handler received it, after stage 1.
EditCommand as_handled(types::Sequence& sequence, const EditCommand& command) {
    g_seen.reset();
    auto result = SequenceEditor::apply_with(recording_handlers(), sequence, command);
    EXPECT_TRUE(result.has_value());
    EXPECT_TRUE(g_seen.has_value());
    return g_seen ? *g_seen : command;
}

// ---- stage 1: grid snapping ------------------------------------------------

// A sequence with one video and one audio track, each holding one clip.
struct SnappingFixture {
    types::Sequence sequence;
    utils::Uuid video_track, audio_track, video_clip, audio_clip;
};

SnappingFixture snapping_fixture(double fps, bool sample_units, std::uint32_t sample_rate = 48000) {
    SequenceBuilder b(fps, sample_rate);
    b.audio_time_units(sample_units);
    SnappingFixture f;
    f.video_track = b.track(TrackType::Video);
    f.audio_track = b.track(TrackType::Audio);
    f.video_clip = b.media(f.video_track, sec(0), sec(4));
    f.audio_clip = b.media(f.audio_track, sec(0), sec(4));
    f.sequence = b.build();
    return f;
}

TEST(SequenceEditorSnapping, AddClipAt23976LandsOnAFrameAndKeepsSourceIn) {
    auto f = snapping_fixture(23.976, false);
    ce::AddClip add{f.video_track, utils::Uuid{}, sec(1.01), sec(0.3), sec(2.3), commands::sequence::InsertMode::Insert, {}};
    const auto out = std::get<ce::AddClip>(as_handled(f.sequence, add));
    // 1.01 s is frame 24.2; the 2 s source length is 47.95 frames.
    EXPECT_EQ(out.timeline_in, Time::from_frames(24, 23.976));
    EXPECT_EQ(out.source_in, sec(0.3));
    EXPECT_EQ(out.source_out, sec(0.3) + Time::from_frames(48, 23.976));
}

TEST(SequenceEditorSnapping, TrimTimesCarryTheirSourcePointAlong) {
    auto f = snapping_fixture(25, false);
    ce::TrimClipStart start{f.video_clip, sec(2.004), sec(1.004)};
    const auto s = std::get<ce::TrimClipStart>(as_handled(f.sequence, start));
    EXPECT_EQ(s.new_timeline_in, sec(2));
    EXPECT_EQ(s.new_source_in, sec(1));

    ce::TrimClipEnd end{f.video_clip, sec(3.03), sec(5.03)};
    const auto e = std::get<ce::TrimClipEnd>(as_handled(f.sequence, end));
    EXPECT_EQ(e.new_timeline_out, sec(3.04));
    EXPECT_EQ(e.new_source_out, sec(5.04));
}

// 1/300 s is exactly 160 samples at 48 kHz and rounds to frame 0 at 25 fps:
// which grid a command used shows in the result.
TEST(SequenceEditorSnapping, SampleGridOnlyWhereAllThreeConditionsHold) {
    const Time third_of_a_centisecond = ratio(1, 300);
    struct Case {
        const char* name;
        bool sample_units;
        std::uint32_t sample_rate;
        bool on_audio;
        bool expect_samples;
    };
    const Case cases[] = {
        {"audio track, sample units", true, 48000, true, true},
        {"video track, sample units", true, 48000, false, false},
        {"audio track, frame units", false, 48000, true, false},
        {"audio track, no sample rate", true, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = snapping_fixture(25, c.sample_units, c.sample_rate);
        const auto clip = c.on_audio ? f.audio_clip : f.video_clip;
        const Time expected = c.expect_samples ? third_of_a_centisecond : Time{};
        EXPECT_EQ(std::get<ce::SlideClip>(as_handled(f.sequence, ce::SlideClip{clip, third_of_a_centisecond})).delta,
                  expected);
        EXPECT_EQ(std::get<ce::RippleTrimClipEnd>(
                      as_handled(f.sequence, ce::RippleTrimClipEnd{clip, third_of_a_centisecond}))
                      .delta,
                  expected);
        EXPECT_EQ(std::get<ce::SplitClip>(as_handled(f.sequence, ce::SplitClip{clip, sec(1) + third_of_a_centisecond})).at,
                  sec(1) + expected);
    }
}

TEST(SequenceEditorSnapping, TwoTrackCommandsNeedBothSidesOnAudio) {
    auto f = snapping_fixture(25, true);
    const Time odd = ratio(1, 300);
    auto& seq = f.sequence;
    // A second audio clip right after the first, for rolls between two audio clips.
    types::clip::Clip second = *seq.tracks[1].clips[0].get_if<types::clip::Clip>();
    second.id = utils::Uuid::v4();
    second.timeline_in = sec(4);
    second.timeline_out = sec(6);
    seq.tracks[1].clips.emplace_back(second);

    struct Case {
        const char* name;
        EditCommand command;
        Time expected;
    };
    const Case cases[] = {
        {"move audio to audio", ce::MoveClip{f.audio_clip, f.audio_track, sec(1) + odd}, sec(1) + odd},
        {"move audio to video", ce::MoveClip{f.audio_clip, f.video_track, sec(1) + odd}, sec(1)},
        {"move video to audio", ce::MoveClip{f.video_clip, f.audio_track, sec(1) + odd}, sec(1)},
        {"move unknown clip to audio", ce::MoveClip{utils::Uuid::v4(), f.audio_track, sec(1) + odd}, sec(1)},
        {"move with mode audio to audio",
         ce::MoveClipWithMode{f.audio_clip, f.audio_track, sec(1) + odd, commands::sequence::InsertMode::Insert},
         sec(1) + odd},
        {"roll audio|audio", ce::RollingTrim{f.audio_clip, second.id, odd}, odd},
        {"roll video|audio", ce::RollingTrim{f.video_clip, second.id, odd}, Time{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EditCommand out = as_handled(seq, c.command);
        if (const auto* m = std::get_if<ce::MoveClip>(&out)) {
            EXPECT_EQ(m->target_timeline_in, c.expected);
        } else if (const auto* w = std::get_if<ce::MoveClipWithMode>(&out)) {
            EXPECT_EQ(w->target_timeline_in, c.expected);
        } else {
            EXPECT_EQ(std::get<ce::RollingTrim>(out).delta, c.expected);
        }
    }
}

TEST(SequenceEditorSnapping, AddClipOnAnAudioTrackUsesSamplesForBothTimes) {
    auto f = snapping_fixture(25, true);
    ce::AddClip add{f.audio_track, utils::Uuid{}, sec(1) + ratio(1, 300), sec(0.5), sec(0.5) + sec(1) + ratio(1, 300),
                    commands::sequence::InsertMode::Overwrite, {}};
    const auto out = std::get<ce::AddClip>(as_handled(f.sequence, add));
    EXPECT_EQ(out.timeline_in, sec(1) + ratio(1, 300));
    EXPECT_EQ(out.source_out, sec(1.5) + ratio(1, 300));
}

TEST(SequenceEditorSnapping, RangesConformToAtLeastOneFrame) {
    auto f = snapping_fixture(25, true);
    const auto text = std::get<ce::AddTextClip>(
        as_handled(f.sequence, ce::AddTextClip{f.video_track, sec(1.000), sec(1.010), "t", {}}));
    EXPECT_EQ(text.timeline_in, sec(1));
    EXPECT_EQ(text.timeline_out, sec(1.04));

    // Caption clips and cues use frames even on audio-unit sequences.
    const auto caption = std::get<ce::AddCaptionClip>(
        as_handled(f.sequence, ce::AddCaptionClip{f.audio_track, sec(2.01), sec(3.03), "c", {}}));
    EXPECT_EQ(caption.timeline_in, sec(2));
    EXPECT_EQ(caption.timeline_out, sec(3.04));

    ce::UpdateCaptionCueRange range{};
    range.start = sec(5.01);
    range.end = sec(5.015);
    const auto r = std::get<ce::UpdateCaptionCueRange>(as_handled(f.sequence, range));
    EXPECT_EQ(r.start, sec(5));  // both ends snap to frame 125: one frame is kept
    EXPECT_EQ(r.end, sec(5.04));

    ce::AddCaptionCue cue{};
    cue.start = sec(7.01);
    cue.end = sec(8.01);
    const auto c = std::get<ce::AddCaptionCue>(as_handled(f.sequence, cue));
    EXPECT_EQ(c.start, sec(7));
    EXPECT_EQ(c.end, sec(8));

    ce::SplitCaption split{};
    split.at = sec(1) + ratio(1, 300);
    EXPECT_EQ(std::get<ce::SplitCaption>(as_handled(f.sequence, split)).at, sec(1));
    ce::AddNestedClip nested{};
    nested.track_id = f.audio_track;
    nested.timeline_in = sec(1) + ratio(1, 300);
    EXPECT_EQ(std::get<ce::AddNestedClip>(as_handled(f.sequence, nested)).timeline_in, sec(1));
}

TEST(SequenceEditorSnapping, NoGridWithoutAUsableFrameRate) {
    for (const double fps : {0.0, -25.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(fps);
        auto f = snapping_fixture(fps, true);
        const ce::TrimClipStart trim{f.video_clip, sec(2.004), sec(1.004)};
        EXPECT_FALSE(snap_to_grid(f.sequence, trim).has_value());
        const auto out = std::get<ce::TrimClipStart>(as_handled(f.sequence, trim));
        EXPECT_EQ(out.new_timeline_in, sec(2.004));
        EXPECT_EQ(out.new_source_in, sec(1.004));
        const auto text = std::get<ce::AddTextClip>(
            as_handled(f.sequence, ce::AddTextClip{f.video_track, sec(1.000), sec(1.010), "t", {}}));
        EXPECT_EQ(text.timeline_out, sec(1.010));
    }
}

TEST(SequenceEditorSnapping, KindsWithoutGridTimesAreNotCopied) {
    auto f = snapping_fixture(25, false);
    EXPECT_FALSE(snap_to_grid(f.sequence, ce::SetTrackName{f.video_track, "x"}).has_value());
    EXPECT_FALSE(snap_to_grid(f.sequence, ce::RemoveClips{{f.video_clip}, true}).has_value());
    ce::AddKeyframe key{};
    key.clip_id = f.video_clip;
    key.time = sec(0.013);  // keyframe times are not on the grid
    EXPECT_FALSE(snap_to_grid(f.sequence, key).has_value());
}

// ---- stage 3: timing snapshot ---------------------------------------------

TEST(SequenceEditorSnapshot, CopiesTheClipsWhoseTimingMayChange) {
    auto f = snapping_fixture(25, false);
    const auto unknown = utils::Uuid::v4();
    auto key = [&](commands::sequence::KeyframeProp p) {
        ce::AddKeyframe k{};
        k.clip_id = f.video_clip;
        k.property = p;
        return EditCommand(k);
    };
    ce::MoveKeyframe move_key{};
    move_key.clip_id = f.audio_clip;
    move_key.property = commands::sequence::KeyframeProp::Speed;
    struct Case {
        const char* name;
        EditCommand command;
        std::vector<utils::Uuid> expected;
    };
    const Case cases[] = {
        {"trim start", ce::TrimClipStart{f.video_clip, sec(1), sec(1)}, {f.video_clip}},
        {"reverse", ce::SetClipReverse{f.audio_clip, true}, {f.audio_clip}},
        {"reverse of an unknown clip", ce::SetClipReverse{unknown, true}, {}},
        {"rolling trim", ce::RollingTrim{f.video_clip, f.audio_clip, sec(0)}, {f.video_clip, f.audio_clip}},
        {"speed keyframe", key(commands::sequence::KeyframeProp::Speed), {f.video_clip}},
        {"opacity keyframe", key(commands::sequence::KeyframeProp::Opacity), {}},
        {"moved speed keyframe", move_key, {f.audio_clip}},
        {"move", ce::MoveClip{f.video_clip, f.video_track, sec(9)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<utils::Uuid> ids;
        for (const auto& clip : timing_snapshot(f.sequence, c.command)) ids.push_back(clip.id());
        EXPECT_EQ(ids, c.expected);
    }
}

// ---- stage 4: routing ------------------------------------------------------

using F = EditFamily;
// Every kind by family, as the editor's routing is specified.
const std::vector<std::pair<EditFamily, std::vector<std::string>>> kRouting = {
    {F::Clip, {"AddClip", "RemoveClips", "RestoreClips", "MoveClip", "MoveClipWithMode", "RippleShift", "LinkedRipple", "SplitClip"}},
    {F::Trim, {"TrimClipStart", "TrimClipEnd", "RippleTrimClipStart", "RippleTrimClipEnd", "RollingTrim", "SlipClip", "SlideClip"}},
    {F::Replace, {"ReplaceClipMedia"}},
    {F::ClipProperties, {"SetClipSpeed", "SetClipSpeedRamp", "SetClipReverse", "SetClipOpacity", "SetClipVolume", "SetClipSpatial", "SetBlendMode", "SetClipEnabled", "SetClipLabel", "SetFreezeFrame", "SetAudioGain"}},
    {F::Transitions, {"ApplyTransition", "RemoveTransition", "SetTransitionDuration", "SetTransitionAlignment", "SetTransitionType", "SetTransitionDirection", "SetTransitionFeather", "ApplyAudioTransition", "RemoveAudioTransition"}},
    {F::Effect, {"SetClipColorOps", "AddKeyframe", "RemoveKeyframe", "MoveKeyframe", "SetKeyframeEasing", "AddVideoEffect", "RemoveVideoEffect", "RestoreVideoEffect", "UpdateVideoEffect", "SetVideoEffectEnabled", "SetVideoEffectRange", "SetVideoEffectParamAnimation", "AddMask", "RemoveMask", "RestoreMask", "UpdateMaskPath", "UpdateMaskParams", "SetMaskPathKeyframes", "AddAudioEffect", "RemoveAudioEffect", "UpdateAudioEffect", "SetAudioEffectEnabled", "RestoreAudioEffect", "SetAudioRemix", "SetAudioSourceRange"}},
    {F::Track, {"AddTrack", "RemoveTrack", "RestoreTrack", "SetTrackMuted", "SetTrackVisible", "SetTrackLocked", "SetTrackHeight", "ResetTrackHeight", "SetTrackColor", "SetTrackName", "CloseGaps", "DeleteEmptyTracks", "SetTrackSolo", "SetTrackVolume", "SetTrackPan", "SetTrackVolumeAnimated", "SetTrackPanAnimated", "SetMasterVolume", "AddTrackVolumeKeyframe", "RemoveTrackVolumeKeyframe", "MoveTrackVolumeKeyframe", "AddTrackPanKeyframe", "RemoveTrackPanKeyframe", "MoveTrackPanKeyframe", "SetTrackAutomationMode"}},
    {F::Linking, {"LinkClips", "UnlinkClip"}},
    {F::Grouping, {"GroupClips", "UngroupClips"}},
    {F::Text, {"AddTextClip", "SetTextContent", "SetTextStyle", "SetTextStroke", "SetTextStrokes", "SetTextMotion", "SetTextShadow", "SetTextBackground", "SetTextAlign", "SetTextBoxSize", "SetTextPosition", "AddColorMatte", "SetColorMatteColor", "AddAdjustmentLayer"}},
    {F::Layers, {"AddTextLayer", "AddShapeLayer", "DuplicateLayer", "RemoveLayer", "RestoreLayer", "ReorderLayer", "SetLayerContent", "SetLayerStyle", "SetShapeProps", "SetResponsivePin", "RemoveResponsivePin", "SetLayerPosition"}},
    {F::CaptionClips, {"AddCaptionClip", "SetCaptionContent", "SetCaptionStyle", "SetCaptionStroke", "SetCaptionShadow", "SetCaptionBackground", "SetCaptionAlign", "RestoreCaptionClip", "SplitCaption", "SetCaptionStyleId", "ApplyTrackStyle"}},
    {F::Subtitle, {"AddCaptionDocument", "RemoveCaptionDocument", "SetActiveCaptionDocument", "RenameCaptionDocument", "ImportCaptionFile", "RemoveCaptionFile", "AddCaptionLayer", "RemoveCaptionLayer", "RestoreCaptionLayer", "ReorderCaptionLayer", "SetCaptionLayerVisible", "SetCaptionLayerLocked", "AddCaptionCue", "UpdateCaptionCueText", "UpdateCaptionCueRange", "SetCaptionCuePosition", "SetCaptionCueBox", "RemoveCaptionCue", "RestoreCaptionCue", "SetCaptionCueStyle", "LinkCueToClip", "UnlinkCue", "AddCaptionStyle", "UpdateCaptionStyle", "RemoveCaptionStyle", "SetCaptionFileFormat"}},
    {F::Paste, {"PasteClips", "PasteInsert", "PasteAttributes"}},
    {F::Marker, {"AddMarker", "RemoveMarker", "RestoreMarker", "MoveMarker", "RenameMarker", "UpdateMarkerColor", "UpdateMarkerComment"}},
    {F::Sequence, {"SetSequenceSettings", "AddNestedClip", "NestClips", "BeginGroup", "EndGroup"}},
};

TEST(SequenceEditorRouting, EveryKindReachesExactlyItsFamily) {
    std::map<std::string, EditFamily> expected;
    for (const auto& [family, kinds] : kRouting) {
        for (const auto& k : kinds) EXPECT_TRUE(expected.emplace(k, family).second) << k;
    }
    ASSERT_EQ(expected.size(), ce::kKindCount);

    const auto handlers = recording_handlers();
    for (std::size_t i = 0; i < ce::kKindCount; ++i) {
        const std::string name(ce::kKindNames[i]);
        SCOPED_TRACE(name);
        ASSERT_TRUE(expected.contains(name));
        types::Sequence s = snapping_fixture(25, false).sequence;
        // Effect edits are validated against their clip before routing: a
        // text clip with the default commands' nil id passes them on.
        s.tracks[0].clips.emplace_back(types::clip::TextClip{});
        g_calls.clear();
        // The payload checks refuse some kinds' default commands before any
        // handler runs; their route is the kind list's family.
        if (!validate_command(s, ce::default_command(i))) {
            EXPECT_EQ(ce::family_of(ce::default_command(i)), expected.at(name));
            continue;
        }
        ASSERT_TRUE(SequenceEditor::apply_with(handlers, s, ce::default_command(i)).has_value());
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].family, expected.at(name));
        EXPECT_EQ(g_calls[0].kind, i);
    }
}

TEST(SequenceEditorRouting, SubtitleSpellingsAreTheCaptionKinds) {
    int aliases = 0;
    for (std::size_t i = 0; i < ce::kKindCount; ++i) {
        std::string name(ce::kKindNames[i]);
        const auto at = name.find("Caption");
        if (at == std::string::npos) continue;
        name.replace(at, 7, "Subtitle");
        const std::size_t position = ce::kind_position(name);
        if (position == ce::kKindCount) continue;
        ++aliases;
        EXPECT_EQ(position, i) << name;
        EXPECT_EQ(ce::kKindFamilies[position], EditFamily::Subtitle) << name;
    }
    EXPECT_GT(aliases, 0);
}

TEST(SequenceEditorRouting, FamiliesWithoutHandlersRefuseAndChangeNothing) {
    const std::pair<EditCommand, const char*> cases[] = {
        {ce::AddMarker{}, "Marker commands are not built yet"},
        {ce::SetSequenceSettings{}, "Sequence commands are not built yet"},
        {ce::PasteClips{}, "Paste commands are not built yet"},
        {ce::ReplaceClipMedia{}, "Replace commands are not built yet"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(message);
        if (!is_pending_family(ce::family_of(command))) continue;  // its handler has landed
        auto f = snapping_fixture(25, false);
        const auto before = json_text(f.sequence);
        EXPECT_EQ(message_of(SequenceEditor::apply(f.sequence, command)), message);
        EXPECT_EQ(json_text(f.sequence), before);
    }
}

// ---- all or nothing --------------------------------------------------------

// A handler that changes everything its family may change, then fails.
EditOutcome fail_after_changing(types::Sequence& s, const EditCommand&) {
    s.tracks[0].clips.clear();
    s.tracks[1].name = "changed";
    s.tracks.pop_back();
    if (!s.caption_documents.empty()) s.caption_documents[0].document_version += 7;
    s.master_volume = 0.25;
    return rejected("inconsistent sequence");
}

// A handler of a family the guard does not know in detail.
EditOutcome fail_after_changing_anything(types::Sequence& s, const EditCommand&) {
    s.markers.clear();
    s.name = "changed";
    s.fps = 50;
    s.tracks.clear();
    return rejected("inconsistent sequence");
}

TEST(SequenceEditorAllOrNothing, AFailedHandlerLeavesTheSequenceAsItWas) {
    SequenceBuilder b(25);
    const auto v = b.track(TrackType::Video);
    const auto a = b.track(TrackType::Audio);
    const auto clip = b.media(v, sec(0), sec(2));
    b.link(clip, b.media(a, sec(0), sec(2)));
    b.cue(sec(0), sec(1), clip);
    b.sequence().markers.push_back(types::Marker{b.next_id(), 1.0, "m", "#ff0000", {}, {}});
    const types::Sequence original = b.build();

    FamilyHandlers handlers = SequenceEditor::handlers();
    for (auto& h : handlers) h = &fail_after_changing_anything;
    handlers[static_cast<std::size_t>(EditFamily::Clip)] = &fail_after_changing;
    handlers[static_cast<std::size_t>(EditFamily::Trim)] = &fail_after_changing;
    handlers[static_cast<std::size_t>(EditFamily::Track)] = &fail_after_changing;

    const EditCommand commands[] = {
        ce::MoveClip{clip, v, sec(5)},
        ce::TrimClipEnd{clip, sec(1), sec(1)},
        ce::SetTrackMuted{a, true},
        ce::AddMarker{},
        ce::SetSequenceSettings{},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(ce::kind_name(command));
        types::Sequence s = original;
        const auto result = SequenceEditor::apply_with(handlers, s, command);
        EXPECT_EQ(message_of(result), "inconsistent sequence");
        EXPECT_EQ(s, original);
    }
}

EditOutcome succeed_after_changing(types::Sequence& s, const EditCommand&) {
    s.tracks[0].name = "changed";
    return InverseList{ce::SetTrackName{s.tracks[0].id, "V1"}};
}

TEST(SequenceEditorAllOrNothing, ASuccessfulHandlerKeepsItsChangesAndItsInverse) {
    auto f = snapping_fixture(25, false);
    FamilyHandlers handlers = SequenceEditor::handlers();
    handlers[static_cast<std::size_t>(EditFamily::Track)] = &succeed_after_changing;
    const auto result = SequenceEditor::apply_with(handlers, f.sequence, ce::SetTrackName{f.video_track, "x"});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(ce::kind_name((*result)[0]), "SetTrackName");
    EXPECT_EQ(f.sequence.tracks[0].name, "changed");
}

}  // namespace
}  // namespace tavik::state::editor
