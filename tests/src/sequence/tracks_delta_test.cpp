#include "sequence/tracks_delta.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "src/state/editor/support/patch_applier.hpp"
#include "src/state/editor/support/random_sequence.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/sequence_ops.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::sequence {
namespace {

namespace ce = commands::edit;
using ce::EditCommand;
using test::editor::apply_tracks_delta;
using test::editor::json_text;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::TrackType;

// ---- command_refs ----------------------------------------------------------

// 76 kinds
const std::vector<std::string> kSingleClip = {
    "ReplaceClipMedia", "TrimClipStart", "TrimClipEnd", "RippleTrimClipStart", "RippleTrimClipEnd",
    "SlipClip", "SlideClip", "SplitClip", "SetClipSpeed", "SetClipReverse", "SetClipOpacity",
    "SetClipVolume", "SetClipSpatial", "SetClipColorOps", "SetBlendMode", "AddKeyframe",
    "RemoveKeyframe", "MoveKeyframe", "SetKeyframeEasing", "ApplyTransition", "RemoveTransition",
    "SetTransitionDuration", "SetTransitionAlignment", "SetTransitionType",
    "SetTransitionDirection", "SetTransitionFeather", "ApplyAudioTransition",
    "RemoveAudioTransition", "UnlinkClip", "SetTextContent", "SetTextStyle", "SetTextStroke",
    "SetTextStrokes", "SetTextMotion", "SetTextShadow", "SetTextBackground", "SetTextAlign",
    "SetTextBoxSize", "AddTextLayer", "AddShapeLayer", "DuplicateLayer", "RemoveLayer",
    "RestoreLayer", "ReorderLayer", "SetLayerContent", "SetLayerStyle", "SetShapeProps",
    "SetResponsivePin", "RemoveResponsivePin", "SetTextPosition", "SetLayerPosition",
    "SetColorMatteColor", "SetClipEnabled", "SetClipLabel", "SetFreezeFrame", "AddVideoEffect",
    "RemoveVideoEffect", "RestoreVideoEffect", "UpdateVideoEffect", "SetVideoEffectEnabled",
    "SetVideoEffectRange", "SetVideoEffectParamAnimation", "AddMask", "RemoveMask", "RestoreMask",
    "UpdateMaskPath", "UpdateMaskParams", "SetMaskPathKeyframes", "AddAudioEffect",
    "RemoveAudioEffect", "UpdateAudioEffect", "SetAudioEffectEnabled", "RestoreAudioEffect",
    "SetAudioGain", "SetAudioRemix", "SetAudioSourceRange",
};
// 20 kinds
const std::vector<std::string> kTrackSetting = {
    "SetTrackMuted", "SetTrackVisible", "SetTrackLocked", "SetTrackHeight", "ResetTrackHeight",
    "SetTrackColor", "SetTrackName", "ApplyTrackStyle", "SetTrackSolo", "SetTrackVolume",
    "SetTrackPan", "SetTrackVolumeAnimated", "SetTrackPanAnimated", "AddTrackVolumeKeyframe",
    "RemoveTrackVolumeKeyframe", "MoveTrackVolumeKeyframe", "AddTrackPanKeyframe",
    "RemoveTrackPanKeyframe", "MoveTrackPanKeyframe", "SetTrackAutomationMode",
};
// 54 kinds
const std::vector<std::string> kUnbounded = {
    "LinkedRipple", "SetClipSpeedRamp", "AddTrack", "RemoveTrack", "RestoreTrack",
    "AddCaptionDocument", "RemoveCaptionDocument", "SetActiveCaptionDocument",
    "RenameCaptionDocument", "ImportCaptionFile", "RemoveCaptionFile", "AddCaptionLayer",
    "RemoveCaptionLayer", "RestoreCaptionLayer", "ReorderCaptionLayer", "SetCaptionLayerVisible",
    "SetCaptionLayerLocked", "AddCaptionCue", "UpdateCaptionCueText", "UpdateCaptionCueRange",
    "SetCaptionCuePosition", "SetCaptionCueBox", "RemoveCaptionCue", "RestoreCaptionCue",
    "SetCaptionCueStyle", "LinkCueToClip", "UnlinkCue", "AddCaptionStyle", "UpdateCaptionStyle",
    "RemoveCaptionStyle", "SetCaptionFileFormat", "AddCaptionClip", "SetCaptionContent",
    "SetCaptionStyle", "SetCaptionStroke", "SetCaptionShadow", "SetCaptionBackground",
    "SetCaptionAlign", "RestoreCaptionClip", "SplitCaption", "SetCaptionStyleId",
    "SetSequenceSettings", "DeleteEmptyTracks", "SetMasterVolume", "AddMarker", "RemoveMarker",
    "RestoreMarker", "MoveMarker", "RenameMarker", "UpdateMarkerColor", "UpdateMarkerComment",
    "NestClips", "BeginGroup", "EndGroup",
};

TEST(CommandRefs, PlainRowsNameTheirOneClipOrTrack) {
    const utils::Uuid nil{};
    for (const auto& name : kSingleClip) {
        SCOPED_TRACE(name);
        const auto refs = command_refs(ce::default_command(ce::kind_position(name)));
        ASSERT_TRUE(refs);
        EXPECT_EQ(*refs, (CommandRefs{{nil}, std::nullopt}));
    }
    for (const auto& name : kTrackSetting) {
        SCOPED_TRACE(name);
        const auto refs = command_refs(ce::default_command(ce::kind_position(name)));
        ASSERT_TRUE(refs);
        EXPECT_EQ(*refs, (CommandRefs{{}, nil}));
    }
    for (const auto& name : kUnbounded) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(command_refs(ce::default_command(ce::kind_position(name))));
    }
    // The subtitle spellings read as the caption kinds, unbounded as well.
    EXPECT_EQ(ce::kind_position("AddSubtitleCue"), ce::kind_position("AddCaptionCue"));
    // The rows of the table cover every kind once.
    EXPECT_EQ(kSingleClip.size() + kTrackSetting.size() + kUnbounded.size() + 18, ce::kKindCount);
}

TEST(CommandRefs, CompositeRows) {
    SequenceBuilder b;
    const auto c1 = b.next_id(), c2 = b.next_id(), c3 = b.next_id(), t = b.next_id();
    types::clip::Clip restored;
    restored.id = c3;

    ce::PasteClips paste{};
    paste.target_track_id = t;
    ce::PasteInsert paste_ids{};
    paste_ids.target_track_id = t;
    paste_ids.clip_ids = std::vector{c1, c2};
    ce::AddTextClip text{t, sec(0), sec(1), "x", std::nullopt};
    ce::AddNestedClip nested{};
    nested.clip_id = c1;
    nested.track_id = t;
    ce::PasteAttributes attributes{};
    attributes.source_clip_id = c1;
    attributes.target_clip_ids = {c2, c3};
    ce::CloseGaps gaps{};
    gaps.track_id = t;
    ce::RippleShift shift{};
    shift.track_id = t;

    struct Case {
        const char* name;
        EditCommand command;
        CommandRefs expected;
    };
    const Case cases[] = {
        {"add clip with id", ce::AddClip{t, c2, sec(0), sec(0), sec(1), InsertMode::Insert, c1}, {{c1}, t}},
        {"add clip without id", ce::AddClip{t, c2, sec(0), sec(0), sec(1), InsertMode::Insert, {}}, {{}, t}},
        {"add text clip without id", text, {{}, t}},
        {"nested clip", nested, {{c1}, t}},
        {"move", ce::MoveClip{c1, t, sec(2)}, {{c1}, t}},
        {"move with mode", ce::MoveClipWithMode{c1, t, sec(2), InsertMode::Overwrite}, {{c1}, t}},
        {"paste without ids", paste, {{}, t}},
        {"paste with ids", paste_ids, {{c1, c2}, t}},
        {"rolling trim", ce::RollingTrim{c1, c2, sec(0)}, {{c1, c2}, std::nullopt}},
        {"link", ce::LinkClips{c2, c1}, {{c2, c1}, std::nullopt}},
        {"remove", ce::RemoveClips{{c1, c2}, false}, {{c1, c2}, std::nullopt}},
        {"group", ce::GroupClips{{c2, c3}, std::nullopt}, {{c2, c3}, std::nullopt}},
        {"restore", ce::RestoreClips{{types::clip::ClipItem(restored)}}, {{c3}, std::nullopt}},
        {"paste attributes", attributes, {{c1, c2, c3}, std::nullopt}},
        {"ungroup", ce::UngroupClips{c1}, {{}, std::nullopt}},
        {"close gaps", gaps, {{}, t}},
        {"ripple shift", shift, {{}, t}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refs = command_refs(c.command);
        ASSERT_TRUE(refs);
        EXPECT_EQ(*refs, c.expected);
    }
}

// ---- the tracker -----------------------------------------------------------

// One edit made by hand: the tracker around it, as the transaction runs it.
struct Edit {
    types::Sequence before;
    std::optional<SequenceTracksDelta> delta;
};

template <class Change>
Edit edit(types::Sequence& s, const EditCommand& command, Change&& change) {
    Edit e{s, std::nullopt};
    auto tracker = DeltaTracker::begin(s, command);
    const std::vector<EditCommand> inverse = change(s);
    ++s.version;
    e.delta = std::move(tracker).finish(s, inverse);
    return e;
}

types::clip::ClipItem& clip_of(types::Sequence& s, const utils::Uuid& id) {
    const auto at = state::editor::find_clip(s, id);
    EXPECT_TRUE(at.has_value());
    return s.tracks[at->track].clips[at->clip];
}

std::vector<utils::Uuid> ids_of(const std::vector<types::clip::ClipItem>& clips) {
    std::vector<utils::Uuid> out;
    for (const auto& c : clips) out.push_back(c.id());
    return out;
}

struct ThreeTracks {
    types::Sequence s;
    utils::Uuid v, a, a2, c1, c2, c3, partner, lone;
};

// V: c1 c2 c3, A: the partner of c1, A2: one clip.
ThreeTracks three_tracks() {
    SequenceBuilder b;
    ThreeTracks t;
    t.v = b.track(TrackType::Video);
    t.a = b.track(TrackType::Audio);
    t.a2 = b.track(TrackType::Audio);
    t.c1 = b.media(t.v, sec(0), sec(2));
    t.c2 = b.media(t.v, sec(2), sec(4));
    t.c3 = b.media(t.v, sec(5), sec(6));
    t.partner = b.media(t.a, sec(0), sec(2));
    b.link(t.c1, t.partner);
    t.lone = b.media(t.a2, sec(1), sec(3));
    t.s = b.build();
    t.s.version = 41;
    return t;
}

TEST(DeltaTracker, TrackSettingIsOnePatchWithoutClips) {
    auto t = three_tracks();
    const auto e = edit(t.s, ce::SetTrackMuted{t.a2, true}, [&](types::Sequence& s) {
        s.tracks[2].is_muted = true;
        return std::vector<EditCommand>{ce::SetTrackMuted{t.a2, false}};
    });
    ASSERT_TRUE(e.delta);
    EXPECT_EQ(e.delta->sequence_id, t.s.id);
    EXPECT_EQ(e.delta->base_revision, 41u);
    EXPECT_EQ(e.delta->revision, 42u);
    EXPECT_TRUE(e.delta->tracks.empty());
    ASSERT_EQ(e.delta->track_patches.size(), 1u);
    const auto& p = e.delta->track_patches[0];
    EXPECT_TRUE(p.track.is_muted);
    EXPECT_TRUE(p.track.clips.empty());
    EXPECT_TRUE(p.clips.empty());
    EXPECT_FALSE(p.order);
    const auto text = json::to_text(*e.delta);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("tracks":[],"track_patches":[{"track":{)"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("clips":[]}])"), std::string::npos) << *text;
}

TEST(DeltaTracker, LinkedPartnerTrackIsCopiedAndPatched) {
    auto t = three_tracks();
    const auto e = edit(t.s, ce::TrimClipEnd{t.c1, sec(1), sec(1)}, [&](types::Sequence& s) {
        clip_of(s, t.c1).set_timeline_out(sec(1));
        clip_of(s, t.partner).set_timeline_out(sec(1));
        return std::vector<EditCommand>{ce::TrimClipEnd{t.c1, sec(2), sec(2)}};
    });
    ASSERT_TRUE(e.delta);
    EXPECT_TRUE(e.delta->tracks.empty());
    ASSERT_EQ(e.delta->track_patches.size(), 2u);
    EXPECT_EQ(e.delta->track_patches[0].track.id, t.v);
    EXPECT_EQ(ids_of(e.delta->track_patches[0].clips), std::vector{t.c1});
    EXPECT_EQ(e.delta->track_patches[1].track.id, t.a);
    EXPECT_EQ(ids_of(e.delta->track_patches[1].clips), std::vector{t.partner});
    EXPECT_FALSE(e.delta->track_patches[0].order);
    EXPECT_FALSE(e.delta->track_patches[1].order);
    EXPECT_EQ(json_text(apply_tracks_delta(e.before, *e.delta)), json_text(t.s));
}

TEST(DeltaTracker, RemovedClipShowsOnlyInTheOrder) {
    auto t = three_tracks();
    const auto e = edit(t.s, ce::RemoveClips{{t.c2}, false}, [&](types::Sequence& s) {
        types::clip::ClipItem removed = s.tracks[0].clips[1];
        s.tracks[0].clips.erase(s.tracks[0].clips.begin() + 1);
        // The restore names the removed clip, which was located before the edit.
        return std::vector<EditCommand>{ce::RestoreClips{{removed}}};
    });
    ASSERT_TRUE(e.delta);
    ASSERT_EQ(e.delta->track_patches.size(), 1u);
    EXPECT_TRUE(e.delta->track_patches[0].clips.empty());
    EXPECT_EQ(e.delta->track_patches[0].order, (std::vector{t.c1, t.c3}));
    EXPECT_EQ(json_text(apply_tracks_delta(e.before, *e.delta)), json_text(t.s));
}

TEST(DeltaTracker, NamedClipOnNoTrackAfterTheEditYieldsNoDelta) {
    auto t = three_tracks();
    const auto stray = utils::Uuid::v4();
    const auto e = edit(t.s, ce::SetTrackName{t.v, "x"}, [&](types::Sequence&) {
        return std::vector<EditCommand>{ce::RemoveClips{{stray}, false}};
    });
    EXPECT_FALSE(e.delta);
}

TEST(DeltaTracker, AddedClipWithoutIdIsFoundThroughItsInverse) {
    auto t = three_tracks();
    EditCommand add = ce::AddClip{t.v, t.lone, sec(4), sec(0), sec(1), InsertMode::Overwrite, std::nullopt};
    const auto new_id = utils::Uuid::v4();
    std::vector<EditCommand> inverse;
    const auto e = edit(t.s, add, [&](types::Sequence& s) {
        types::clip::Clip c;
        c.id = new_id;
        c.track_id = t.v;
        c.timeline_in = sec(4);
        c.timeline_out = sec(5);
        s.tracks[0].clips.emplace_back(std::move(c));
        state::editor::sort_clips(s.tracks[0].clips);
        inverse = {ce::RemoveClips{{new_id}, false}};
        return inverse;
    });
    ASSERT_TRUE(e.delta);
    ASSERT_EQ(e.delta->track_patches.size(), 1u);
    EXPECT_EQ(ids_of(e.delta->track_patches[0].clips), std::vector{new_id});
    EXPECT_EQ(e.delta->track_patches[0].order, (std::vector{t.c1, t.c2, new_id, t.c3}));
    EXPECT_EQ(json_text(apply_tracks_delta(e.before, *e.delta)), json_text(t.s));

    record_replay_ids(add, &inverse.front());
    EXPECT_EQ(std::get<ce::AddClip>(add).clip_id, new_id);
}

TEST(DeltaTracker, TracksNamedOnlyByInverseCommandsAreSentWhole) {
    auto t = three_tracks();
    const auto e = edit(t.s, ce::MoveClip{t.c3, t.v, sec(7)}, [&](types::Sequence& s) {
        auto& c3 = clip_of(s, t.c3);
        c3.set_timeline_in(sec(7));
        c3.set_timeline_out(sec(8));
        // A ripple of another track, undone by its own inverse.
        clip_of(s, t.lone).set_timeline_in(sec(2));
        ce::RippleShift shift{};
        shift.track_id = t.a2;
        return std::vector<EditCommand>{ce::MoveClip{t.c3, t.v, sec(5)}, shift};
    });
    ASSERT_TRUE(e.delta);
    ASSERT_EQ(e.delta->track_patches.size(), 1u);
    EXPECT_EQ(e.delta->track_patches[0].track.id, t.v);
    ASSERT_EQ(e.delta->tracks.size(), 1u);
    EXPECT_EQ(e.delta->tracks[0], t.s.tracks[2]);
    EXPECT_EQ(json_text(apply_tracks_delta(e.before, *e.delta)), json_text(t.s));
}

TEST(DeltaTracker, MoveBetweenTracksPatchesBoth) {
    auto t = three_tracks();
    const auto e = edit(t.s, ce::MoveClip{t.lone, t.a, sec(3)}, [&](types::Sequence& s) {
        types::clip::ClipItem moved = s.tracks[2].clips[0];
        s.tracks[2].clips.clear();
        moved.get_if<types::clip::Clip>()->track_id = t.a;
        moved.set_timeline_in(sec(3));
        moved.set_timeline_out(sec(5));
        s.tracks[1].clips.push_back(std::move(moved));
        return std::vector<EditCommand>{ce::MoveClip{t.lone, t.a2, sec(1)}};
    });
    ASSERT_TRUE(e.delta);
    EXPECT_TRUE(e.delta->tracks.empty());
    ASSERT_EQ(e.delta->track_patches.size(), 2u);
    EXPECT_EQ(e.delta->track_patches[0].order, (std::vector{t.partner, t.lone}));
    EXPECT_EQ(e.delta->track_patches[1].order, std::vector<utils::Uuid>{});
    EXPECT_EQ(json_text(apply_tracks_delta(e.before, *e.delta)), json_text(t.s));
}

TEST(DeltaTracker, UngroupFindsTheGroupedClipsThroughItsInverse) {
    auto t = three_tracks();
    const auto group = utils::Uuid::v4();
    clip_of(t.s, t.c2).visit([&](auto& r) { r.group_id = group; });
    clip_of(t.s, t.lone).visit([&](auto& r) { r.group_id = group; });
    const auto e = edit(t.s, ce::UngroupClips{group}, [&](types::Sequence& s) {
        clip_of(s, t.c2).visit([&](auto& r) { r.group_id.reset(); });
        clip_of(s, t.lone).visit([&](auto& r) { r.group_id.reset(); });
        return std::vector<EditCommand>{ce::GroupClips{{t.c2, t.lone}, group}};
    });
    ASSERT_TRUE(e.delta);
    // Touched only after the edit, so without a copy from before: whole.
    EXPECT_TRUE(e.delta->track_patches.empty());
    ASSERT_EQ(e.delta->tracks.size(), 2u);
    EXPECT_EQ(e.delta->tracks[0].id, t.v);
    EXPECT_EQ(e.delta->tracks[1].id, t.a2);
    const auto text = json::to_text(*e.delta);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("track_patches"), std::string::npos);
    EXPECT_EQ(json_text(apply_tracks_delta(e.before, *e.delta)), json_text(t.s));
}

TEST(DeltaTracker, UnchangedTouchedTrackIsAnEmptyPatch) {
    auto t = three_tracks();
    const auto e = edit(t.s, ce::SetTrackName{t.v, "V1"}, [&](types::Sequence&) {
        return std::vector<EditCommand>{};
    });
    ASSERT_TRUE(e.delta);
    ASSERT_EQ(e.delta->track_patches.size(), 1u);
    EXPECT_TRUE(e.delta->track_patches[0].clips.empty());
    EXPECT_FALSE(e.delta->track_patches[0].order);
}

TEST(DeltaTracker, NoDeltaWhenTheChangeCannotBeBounded) {
    struct Case {
        const char* name;
        EditCommand command;
        std::vector<EditCommand> inverse;
    };
    auto t = three_tracks();
    ce::UpdateCaptionCueRange cue_back{};
    const Case cases[] = {
        {"add track", ce::AddTrack{}, {}},
        {"sequence settings", ce::SetSequenceSettings{}, {}},
        {"marker", ce::AddMarker{}, {}},
        {"linked ripple", ce::LinkedRipple{}, {}},
        {"speed ramp", ce::SetClipSpeedRamp{}, {}},
        {"caption cue", ce::AddCaptionCue{}, {}},
        {"ripple that shifted cues", ce::MoveClip{t.c3, t.v, sec(7)}, {ce::MoveClip{t.c3, t.v, sec(5)}, cue_back}},
        {"named clip on no track", ce::SetClipOpacity{}, {}},
        {"touched track gone", ce::SetTrackMuted{t.a2, true}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = three_tracks().s;
        const bool drop_track = std::string(c.name) == "touched track gone";
        const auto e = edit(s, c.command, [&](types::Sequence& seq) {
            if (drop_track) seq.tracks.pop_back();
            return c.inverse;
        });
        EXPECT_FALSE(e.delta);
    }
}

TEST(DeltaTracker, BeforeCopiesCoverOnlyTouchedTracks) {
    auto t = three_tracks();
    const auto tracker = DeltaTracker::begin(t.s, ce::SetClipOpacity{t.c1, {}});
    EXPECT_TRUE(tracker.enabled());
    EXPECT_TRUE(tracker.pending().empty());
    // c1's track and its partner's track; not the third.
    EXPECT_EQ(tracker.before().size(), 2u);
    EXPECT_TRUE(tracker.before().contains(t.v));
    EXPECT_TRUE(tracker.before().contains(t.a));
    // A later change cannot reach the copies.
    t.s.tracks[0].clips.clear();
    EXPECT_EQ(tracker.before().at(t.v).clips.size(), 3u);
}

// ---- patches and the written form ------------------------------------------

TEST(TrackPatch, ComparesWholeClipRecords) {
    auto t = three_tracks();
    types::Track after = t.s.tracks[0];
    after.clips[2].get_if<types::clip::Clip>()->effects.push_back({});
    after.name = "Renamed";
    const auto p = TrackPatch::between(t.s.tracks[0], after);
    EXPECT_EQ(p.track.name, "Renamed");
    EXPECT_TRUE(p.track.clips.empty());
    EXPECT_EQ(ids_of(p.clips), std::vector{t.c3});
    EXPECT_FALSE(p.order);

    types::Track swapped = t.s.tracks[0];
    std::swap(swapped.clips[0], swapped.clips[1]);
    const auto q = TrackPatch::between(t.s.tracks[0], swapped);
    EXPECT_TRUE(q.clips.empty());
    EXPECT_EQ(q.order, (std::vector{t.c2, t.c1, t.c3}));
}

TEST(SequenceTracksDeltaJson, KeysInOrderAndEmptyPartsLeftOut) {
    SequenceBuilder b;
    const auto v = b.track(TrackType::Video);
    b.media(v, sec(0), sec(1));
    const types::Sequence s = b.build();

    TrackPatch p = TrackPatch::between(s.tracks[0], s.tracks[0]);
    SequenceTracksDelta d{s.id, 3, 4, {}, {p}};
    auto text = json::to_text(d);
    ASSERT_TRUE(text);
    const std::string track_shell = *json::to_text(p.track);
    EXPECT_EQ(*text, R"({"sequence_id":")" + s.id.to_string() +
                         R"(","base_revision":3,"revision":4,"tracks":[],"track_patches":[{"track":)" +
                         track_shell + R"(,"clips":[]}]})");
    EXPECT_NE(track_shell.find(R"("clips":[])"), std::string::npos);

    d.track_patches[0].order = std::vector{s.tracks[0].clips[0].id()};
    d.tracks.push_back(s.tracks[0]);
    text = json::to_text(d);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"(,"clips":[],"order":[")" + s.tracks[0].clips[0].id().to_string() + R"("]}]})"),
              std::string::npos);
    // The value builder makes the same keys and values.
    const auto value = json::to_value(d);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, nlohmann::json::parse(*text));

    d.track_patches.clear();
    text = json::to_text(d);
    EXPECT_EQ(text->find("track_patches"), std::string::npos);
}

// ---- replay ids ------------------------------------------------------------

TEST(RecordReplayIds, FillsOnlyEmptyIdsFromTheExpectedInverse) {
    const auto x = utils::Uuid::v4(), y = utils::Uuid::v4();
    const auto id_of_add = [](const EditCommand& c) { return std::get<ce::AddClip>(c).clip_id; };
    const ce::AddClip add{x, x, sec(0), sec(0), sec(1), InsertMode::Insert, std::nullopt};

    struct Case {
        const char* name;
        std::optional<utils::Uuid> given;
        std::optional<EditCommand> first_inverse;
        std::optional<utils::Uuid> expected;
    };
    const Case cases[] = {
        {"empty, remove inverse", std::nullopt, EditCommand(ce::RemoveClips{{y, x}, false}), y},
        {"named, remove inverse", x, EditCommand(ce::RemoveClips{{y}, false}), x},
        {"empty, empty remove", std::nullopt, EditCommand(ce::RemoveClips{{}, false}), std::nullopt},
        {"empty, other inverse", std::nullopt, EditCommand(ce::MoveClip{y, y, sec(0)}), std::nullopt},
        {"empty, no inverse", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ce::AddClip k = add;
        k.clip_id = c.given;
        EditCommand command = k;
        record_replay_ids(command, c.first_inverse ? &*c.first_inverse : nullptr);
        EXPECT_EQ(id_of_add(command), c.expected);
    }
}

TEST(RecordReplayIds, EveryCreatingKind) {
    const auto y = utils::Uuid::v4(), clip = utils::Uuid::v4();
    ce::RemoveTrack remove_track{};
    remove_track.track_id = y;
    ce::RemoveLayer remove_layer{};
    remove_layer.clip_id = clip;
    remove_layer.layer_id = y;
    ce::UngroupClips ungroup{y};
    ce::RemoveVideoEffect remove_video{};
    remove_video.effect_id = y;
    ce::RemoveAudioEffect remove_audio{};
    remove_audio.effect_id = y;
    ce::RemoveMask remove_mask{};
    remove_mask.mask_id = y;
    ce::RemoveMarker remove_marker{};
    remove_marker.marker_id = y;
    const EditCommand remove_clips = ce::RemoveClips{{y, clip}, false};

    auto check = [](EditCommand command, const EditCommand& inverse, auto read) {
        SCOPED_TRACE(ce::kind_name(command));
        record_replay_ids(command, &inverse);
        return read(command);
    };
    EXPECT_EQ(check(ce::AddTextClip{}, remove_clips, [](auto& c) { return std::get<ce::AddTextClip>(c).clip_id; }), y);
    EXPECT_EQ(check(ce::AddCaptionClip{}, remove_clips, [](auto& c) { return std::get<ce::AddCaptionClip>(c).clip_id; }), y);
    EXPECT_EQ(check(ce::AddColorMatte{}, remove_clips, [](auto& c) { return std::get<ce::AddColorMatte>(c).clip_id; }), y);
    EXPECT_EQ(check(ce::AddAdjustmentLayer{}, remove_clips, [](auto& c) { return std::get<ce::AddAdjustmentLayer>(c).clip_id; }), y);
    EXPECT_EQ(check(ce::AddTrack{}, remove_track, [](auto& c) { return std::get<ce::AddTrack>(c).track_id; }), y);
    EXPECT_EQ(check(ce::AddTextLayer{}, remove_layer, [](auto& c) { return std::get<ce::AddTextLayer>(c).layer_id; }), y);
    EXPECT_EQ(check(ce::AddShapeLayer{}, remove_layer, [](auto& c) { return std::get<ce::AddShapeLayer>(c).layer_id; }), y);
    EXPECT_EQ(check(ce::DuplicateLayer{}, remove_layer, [](auto& c) { return std::get<ce::DuplicateLayer>(c).new_layer_id; }), y);
    EXPECT_EQ(check(ce::PasteInsert{}, remove_clips, [](auto& c) { return std::get<ce::PasteInsert>(c).clip_ids; }),
              (std::vector{y, clip}));
    EXPECT_EQ(check(ce::PasteClips{}, remove_clips, [](auto& c) { return std::get<ce::PasteClips>(c).clip_ids; }),
              (std::vector{y, clip}));
    EXPECT_EQ(check(ce::GroupClips{}, ungroup, [](auto& c) { return std::get<ce::GroupClips>(c).group_id; }), y);
    EXPECT_EQ(check(ce::AddVideoEffect{}, remove_video, [](auto& c) { return std::get<ce::AddVideoEffect>(c).effect_id; }), y);
    EXPECT_EQ(check(ce::AddAudioEffect{}, remove_audio, [](auto& c) { return std::get<ce::AddAudioEffect>(c).effect_id; }), y);
    EXPECT_EQ(check(ce::AddMask{}, remove_mask, [](auto& c) { return std::get<ce::AddMask>(c).mask_id; }), y);
    EXPECT_EQ(check(ce::AddMarker{}, remove_marker, [](auto& c) { return std::get<ce::AddMarker>(c).marker_id; }), y);
    // A video effect id does not come from an audio effect's removal.
    EXPECT_FALSE(check(ce::AddVideoEffect{}, remove_audio, [](auto& c) { return std::get<ce::AddVideoEffect>(c).effect_id; }));
}

// ---- property: the delta brings the page's copy up to date ------------------

TEST(DeltaTrackerProperty, PatchedOldCopyEqualsTheNewSequence) {
    int checked = 0;
    for (std::uint64_t seed = 0; seed < 150; ++seed) {
        SCOPED_TRACE(seed);
        types::Sequence s = test::editor::random_sequence(seed);
        const auto ids = test::editor::all_clip_ids(s);
        if (ids.empty()) continue;
        const auto target = ids[seed % ids.size()];
        const auto at = *state::editor::find_clip(s, target);
        const auto track_id = s.tracks[at.track].id;
        const auto other_track = s.tracks[(at.track + 1) % s.tracks.size()].id;

        // Four hand-made edits the handlers would make: a move to the end of
        // another track, a trim of the clip and of its partner, a removal and
        // an insertion with a ripple of the later clips.
        switch (seed % 4) {
            case 0: {
                const auto e = edit(s, ce::MoveClip{target, other_track, sec(1000)}, [&](types::Sequence& q) {
                    auto moved = q.tracks[at.track].clips[at.clip];
                    q.tracks[at.track].clips.erase(q.tracks[at.track].clips.begin() + at.clip);
                    const auto length = moved.timeline_out() - moved.timeline_in();
                    moved.set_timeline_in(sec(1000));
                    moved.set_timeline_out(sec(1000) + length);
                    auto& dest = q.tracks[*state::editor::find_track(q, other_track)].clips;
                    dest.push_back(std::move(moved));
                    return std::vector<EditCommand>{ce::MoveClip{target, track_id, sec(0)}};
                });
                ASSERT_TRUE(e.delta);
                EXPECT_EQ(json_text(apply_tracks_delta(e.before, *e.delta)), json_text(s));
                break;
            }
            case 1: {
                const auto e = edit(s, ce::TrimClipEnd{target, sec(0), sec(0)}, [&](types::Sequence& q) {
                    auto& clip = q.tracks[at.track].clips[at.clip];
                    clip.set_timeline_out(clip.timeline_out() - sec(0.04));
                    if (const auto* m = clip.get_if<types::clip::Clip>(); m && m->linked_clip_id) {
                        auto& partner = clip_of(q, *m->linked_clip_id);
                        partner.set_timeline_out(partner.timeline_out() - sec(0.04));
                    }
                    return std::vector<EditCommand>{ce::TrimClipEnd{target, sec(0), sec(0)}};
                });
                ASSERT_TRUE(e.delta);
                EXPECT_EQ(json_text(apply_tracks_delta(e.before, *e.delta)), json_text(s));
                break;
            }
            case 2: {
                const auto e = edit(s, ce::RemoveClips{{target}, false}, [&](types::Sequence& q) {
                    q.tracks[at.track].clips.erase(q.tracks[at.track].clips.begin() + at.clip);
                    return std::vector<EditCommand>{};
                });
                ASSERT_TRUE(e.delta);
                EXPECT_EQ(json_text(apply_tracks_delta(e.before, *e.delta)), json_text(s));
                break;
            }
            default: {
                const auto added = utils::Uuid::v4();
                EditCommand add = ce::AddClip{track_id, added, sec(0), sec(0), sec(0.5), InsertMode::Insert, {}};
                const auto e = edit(s, add, [&](types::Sequence& q) {
                    auto& clips = q.tracks[at.track].clips;
                    for (auto& c : clips) {
                        c.set_timeline_in(c.timeline_in() + sec(0.5));
                        c.set_timeline_out(c.timeline_out() + sec(0.5));
                    }
                    types::clip::Clip c;
                    c.id = added;
                    c.track_id = track_id;
                    c.timeline_out = sec(0.5);
                    clips.insert(clips.begin(), types::clip::ClipItem(std::move(c)));
                    return std::vector<EditCommand>{ce::RemoveClips{{added}, true}};
                });
                ASSERT_TRUE(e.delta);
                EXPECT_EQ(json_text(apply_tracks_delta(e.before, *e.delta)), json_text(s));
                break;
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace tavik::commands::sequence
