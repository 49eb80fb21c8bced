#include "state/editor/paste_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"
#include "src/state/editor/support/planner_commands.hpp"
#include "src/state/editor/support/random_sequence.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/dispatch.hpp"
#include "state/editor/pending_families.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using planner_test::message_of;
using test::editor::json_text;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::Time;
using types::TrackType;
using types::clip::Clip;
using types::clip::ClipItem;

const ClipItem& clip_of(const types::Sequence& s, const utils::Uuid& id) {
    const auto at = find_clip(s, id);
    EXPECT_TRUE(at.has_value()) << id.to_string();
    return s.tracks[at->track].clips[at->clip];
}

const Clip& media_clip_of(const types::Sequence& s, const utils::Uuid& id) { return *clip_of(s, id).get_if<Clip>(); }

// Two video tracks and an audio track; on V1 a clip at 10..11 s and another
// at 12..13 s, linked to audio clips at the same times, all in one group.
struct Board {
    types::Sequence s;
    utils::Uuid v1, v2, a1, first, second, first_audio, second_audio, group;
};

Board board() {
    SequenceBuilder b(25);
    Board f;
    f.v1 = b.track(TrackType::Video);
    f.v2 = b.track(TrackType::Video);
    f.a1 = b.track(TrackType::Audio);
    f.first = b.media(f.v1, sec(10), sec(11), sec(3));
    f.second = b.media(f.v1, sec(12), sec(13), sec(7));
    f.first_audio = b.media(f.a1, sec(10), sec(11), sec(3));
    f.second_audio = b.media(f.a1, sec(12), sec(13), sec(7));
    b.link(f.first, f.first_audio);
    b.link(f.second, f.second_audio);
    f.group = b.group({f.first, f.second});
    f.s = b.build();
    return f;
}

std::vector<ClipItem> copies_of(const types::Sequence& s, std::initializer_list<utils::Uuid> ids) {
    std::vector<ClipItem> out;
    for (const auto& id : ids) out.push_back(clip_of(s, id));
    return out;
}

std::vector<utils::Uuid> new_ids(const InverseList& inverse) {
    return std::get<ce::RemoveClips>(inverse.front()).clip_ids;
}

TEST(PasteClips, CopiesKeepTheirSpacingLengthsAndSourcesFromTheGivenTime) {
    Board f = board();
    const auto clips = copies_of(f.s, {f.first, f.second});
    auto r = SequenceEditor::apply(f.s, ce::PasteClips{f.v2, sec(30), std::nullopt, clips});
    ASSERT_TRUE(r) << message_of(r);
    ASSERT_EQ(r->size(), 1u);
    const auto& remove = std::get<ce::RemoveClips>(r->front());
    EXPECT_FALSE(remove.ripple);
    ASSERT_EQ(remove.clip_ids.size(), 2u);
    const Clip& a = media_clip_of(f.s, remove.clip_ids[0]);
    const Clip& b = media_clip_of(f.s, remove.clip_ids[1]);
    EXPECT_EQ(a.timeline_in, sec(30));
    EXPECT_EQ(a.timeline_out, sec(31));
    EXPECT_EQ(b.timeline_in, sec(32));
    EXPECT_EQ(b.timeline_out, sec(33));
    EXPECT_EQ(a.source_in, sec(3));
    EXPECT_EQ(b.source_in, sec(7));
    EXPECT_EQ(a.track_id, f.v2);
    EXPECT_EQ(f.s.tracks[1].clips.size(), 2u);
    EXPECT_NE(remove.clip_ids[0], f.first);
}

TEST(PasteClips, AnOffsetBetweenTicksIsRoundedToTheNearestTick) {
    Board f = board();
    const auto clips = copies_of(f.s, {f.first});  // starts at 10 s
    // 10 s plus tenths of a tick: to the nearest tick, either side of zero.
    for (const auto& [tenths, ticks] : {std::pair{24, 2}, std::pair{26, 3}, std::pair{-26, -3}, std::pair{-24, -2}}) {
        SCOPED_TRACE(tenths);
        types::Sequence s = f.s;
        const Time at = Time::from_rational(10 * 3003000 + tenths, 3003000);
        auto r = SequenceEditor::apply(s, ce::PasteClips{f.v2, at, std::nullopt, clips});
        ASSERT_TRUE(r) << message_of(r);
        EXPECT_EQ(media_clip_of(s, new_ids(*r)[0]).timeline_in, sec(10) + Time::from_rational(ticks, 300300));
        EXPECT_EQ(media_clip_of(s, new_ids(*r)[0]).timeline_out, sec(11) + Time::from_rational(ticks, 300300));
    }
}

TEST(PasteClips, ExistingClipsStayAndTheTrackIsOrderedByStart) {
    Board f = board();
    const auto clips = copies_of(f.s, {f.second});
    auto r = SequenceEditor::apply(f.s, ce::PasteClips{f.v1, sec(10.5), std::nullopt, clips});
    ASSERT_TRUE(r) << message_of(r);
    const auto& track = f.s.tracks[0].clips;
    ASSERT_EQ(track.size(), 3u);
    EXPECT_EQ(track[0].id(), f.first);
    EXPECT_EQ(track[0].timeline_out(), sec(11));
    EXPECT_EQ(track[1].id(), new_ids(*r)[0]);
    EXPECT_EQ(track[2].id(), f.second);
    EXPECT_EQ(track[2].timeline_in(), sec(12));
}

TEST(PasteClips, GroupsBecomeNewGroupsAndReplaysRepeatThem) {
    Board f = board();
    const auto clips = copies_of(f.s, {f.first, f.second});
    const std::vector<utils::Uuid> ids{utils::Uuid::v4(), utils::Uuid::v4()};

    types::Sequence once = f.s;
    auto r1 = SequenceEditor::apply(once, ce::PasteClips{f.v2, sec(30), ids, clips});
    ASSERT_TRUE(r1) << message_of(r1);
    const auto g1 = clip_of(once, ids[0]).group_id();
    ASSERT_TRUE(g1);
    EXPECT_EQ(clip_of(once, ids[1]).group_id(), g1);
    EXPECT_NE(*g1, f.group);

    // Again with fresh ids: yet another group.
    auto r2 = SequenceEditor::apply(once, ce::PasteClips{f.v2, sec(40), std::nullopt, clips});
    ASSERT_TRUE(r2) << message_of(r2);
    const auto g2 = clip_of(once, new_ids(*r2)[0]).group_id();
    ASSERT_TRUE(g2);
    EXPECT_NE(*g2, *g1);
    EXPECT_NE(*g2, f.group);

    // The recorded command (same ids) on the sequence as it was: the same group.
    types::Sequence replay = f.s;
    ASSERT_TRUE(SequenceEditor::apply(replay, ce::PasteClips{f.v2, sec(30), ids, clips}));
    EXPECT_EQ(clip_of(replay, ids[0]).group_id(), g1);
}

TEST(PasteClips, LinksSurviveOnlyWhenBothPartnersArePastedTogether) {
    Board f = board();
    auto pair = SequenceEditor::apply(f.s, ce::PasteClips{f.v2, sec(30), std::nullopt,
                                                         copies_of(f.s, {f.first, f.first_audio})});
    ASSERT_TRUE(pair) << message_of(pair);
    const auto ids = new_ids(*pair);
    EXPECT_EQ(media_clip_of(f.s, ids[0]).linked_clip_id, ids[1]);
    EXPECT_EQ(media_clip_of(f.s, ids[1]).linked_clip_id, ids[0]);
    EXPECT_TRUE(media_clip_of(f.s, ids[0]).is_linked);

    auto alone = SequenceEditor::apply(f.s, ce::PasteClips{f.v2, sec(40), std::nullopt, copies_of(f.s, {f.second})});
    ASSERT_TRUE(alone) << message_of(alone);
    const Clip& copy = media_clip_of(f.s, new_ids(*alone)[0]);
    EXPECT_FALSE(copy.linked_clip_id);
    EXPECT_FALSE(copy.is_linked);
    // The source pair is untouched.
    EXPECT_EQ(media_clip_of(f.s, f.second).linked_clip_id, f.second_audio);
}

TEST(PasteClips, AShortIdListNamesTheFirstCopiesAndTheRestGetFreshIds) {
    Board f = board();
    const utils::Uuid given = utils::Uuid::v4();
    auto r = SequenceEditor::apply(f.s, ce::PasteClips{f.v2, sec(30), std::vector{given},
                                                      copies_of(f.s, {f.first, f.second})});
    ASSERT_TRUE(r) << message_of(r);
    const auto ids = new_ids(*r);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], given);
    EXPECT_NE(ids[1], given);
    EXPECT_NE(ids[1], f.second);
    EXPECT_EQ(ids[1].version(), 4);
}

TEST(PasteClips, Refusals) {
    Board f = board();
    const auto clips = copies_of(f.s, {f.first, f.second});
    const utils::Uuid missing = utils::Uuid::v4();
    types::Sequence locked = f.s;
    locked.tracks[1].is_locked = true;
    const utils::Uuid twice = utils::Uuid::v4();
    const struct {
        const types::Sequence* s;
        EditCommand command;
        std::string message;
    } cases[] = {
        {&f.s, ce::PasteClips{missing, sec(30), std::nullopt, clips}, "Target track not found: " + missing.to_string()},
        {&f.s, ce::PasteInsert{missing, sec(30), std::nullopt, clips}, "Target track not found: " + missing.to_string()},
        {&locked, ce::PasteClips{f.v2, sec(30), std::nullopt, clips}, "track_locked: Cannot paste onto a locked track"},
        {&locked, ce::PasteInsert{f.v2, sec(30), std::nullopt, clips}, "track_locked: Cannot paste onto a locked track"},
        // Undo would remove the clip already there.
        {&f.s, ce::PasteClips{f.v2, sec(30), std::vector{f.second}, clips}, "Clip already exists: " + f.second.to_string()},
        {&f.s, ce::PasteInsert{f.v2, sec(30), std::vector{twice, twice}, clips}, "Duplicate clip in paste: " + twice.to_string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        types::Sequence s = *c.s;
        EXPECT_EQ(message_of(SequenceEditor::apply(s, c.command)), c.message);
        EXPECT_EQ(json_text(s), json_text(*c.s));
    }
}

TEST(PasteInsert, WithoutClipsSucceedsWithNothingToUndoEvenForAMissingTrack) {
    Board f = board();
    const std::string before = json_text(f.s);
    auto r = SequenceEditor::apply(f.s, ce::PasteInsert{utils::Uuid::v4(), sec(3), std::nullopt, {}});
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(json_text(f.s), before);
}

TEST(PasteInsert, OpensRoomOnTheTargetAndItsRippleParticipantsThenUndoesInReverse) {
    SequenceBuilder b(25);
    const auto v1 = b.track(TrackType::Video);
    const auto a1 = b.track(TrackType::Audio);
    const auto a2 = b.track(TrackType::Audio);
    const auto spanning = b.media(v1, sec(8), sec(12));  // spans 10 s: stays whole
    const auto later = b.media(v1, sec(14), sec(16));
    const auto spanning_audio = b.media(a1, sec(8), sec(12));
    const auto later_audio = b.media(a1, sec(14), sec(16));
    b.link(spanning, spanning_audio);
    b.link(later, later_audio);
    const auto unrelated = b.media(a2, sec(14), sec(16));  // no partner on V1: stays
    const auto source = b.media(v1, sec(20), sec(24));      // 4 s of material to paste
    types::Sequence s = b.build();
    const std::string before = json_text(s);
    const std::vector<ClipItem> clips{clip_of(s, source)};

    auto r = SequenceEditor::apply(s, ce::PasteInsert{v1, sec(10), std::nullopt, clips});
    ASSERT_TRUE(r) << message_of(r);
    const auto copy = new_ids(*r)[0];
    EXPECT_EQ(clip_of(s, copy).timeline_in(), sec(10));
    EXPECT_EQ(clip_of(s, copy).timeline_out(), sec(14));
    EXPECT_EQ(clip_of(s, spanning).timeline_in(), sec(8));
    EXPECT_EQ(clip_of(s, spanning).timeline_out(), sec(12));  // not split on the target
    EXPECT_EQ(clip_of(s, later).timeline_in(), sec(18));
    EXPECT_EQ(clip_of(s, source).timeline_in(), sec(24));
    // The participant track is opened at 10 s: its spanning clip split there.
    EXPECT_EQ(clip_of(s, spanning_audio).timeline_out(), sec(10));
    EXPECT_EQ(clip_of(s, later_audio).timeline_in(), sec(18));
    ASSERT_EQ(s.tracks[1].clips.size(), 3u);
    EXPECT_EQ(s.tracks[1].clips[1].timeline_in(), sec(14));
    EXPECT_EQ(clip_of(s, unrelated).timeline_in(), sec(14));

    // Undo: the copy goes first, the target's shift back comes last.
    ASSERT_GE(r->size(), 3u);
    EXPECT_EQ(ce::kind_name(r->front()), "RemoveClips");
    EXPECT_EQ(ce::kind_name(r->back()), "RippleShift");
    EXPECT_EQ(std::get<ce::RippleShift>(r->back()).track_id, v1);
    for (const auto& step : *r) ASSERT_TRUE(SequenceEditor::apply(s, step)) << ce::kind_name(step);
    EXPECT_EQ(json_text(s), before);
}

TEST(PasteInsert, TheInsertLengthIsTheSpanOfThePastedClipsOnTheTickGrid) {
    Board f = board();
    // Copies from 10 s to 13 s: 3 s of room, whatever the gap inside.
    const auto clips = copies_of(f.s, {f.first, f.second});
    types::Sequence s = f.s;
    auto r = SequenceEditor::apply(s, ce::PasteInsert{f.v1, sec(10), std::nullopt, clips});
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(clip_of(s, f.first).timeline_in(), sec(13));
    EXPECT_EQ(clip_of(s, f.second).timeline_in(), sec(15));
    // The audio partners follow.
    EXPECT_EQ(clip_of(s, f.first_audio).timeline_in(), sec(13));
    EXPECT_EQ(clip_of(s, f.second_audio).timeline_in(), sec(15));
}

TEST(PasteAttributes, CopiesTheLookOntoEveryTargetAndRecordsSevenSettersEach) {
    Board f = board();
    Clip& source = *f.s.tracks[0].clips[0].get_if<Clip>();
    source.opacity = types::Static<double>{0.25};
    source.audio_volume = types::Static<double>{0.5};
    source.blend_mode = types::clip::BlendMode::Multiply;
    source.freeze_frame = 1.5;
    source.label_color = "#ff00ff";
    source.spatial.rotation = types::Static<double>{45.0};
    source.speed = types::Static<double>{2.0};
    const types::Sequence before = f.s;

    auto r = SequenceEditor::apply(f.s, ce::PasteAttributes{f.first, {f.second, f.first_audio, f.second}});
    ASSERT_TRUE(r) << message_of(r);
    // A target named twice is changed and recorded once.
    ASSERT_EQ(r->size(), 14u);
    const char* kinds[] = {"SetClipSpatial", "SetClipColorOps", "SetClipOpacity", "SetClipVolume",
                           "SetBlendMode",   "SetClipLabel",    "SetFreezeFrame"};
    for (std::size_t i = 0; i < r->size(); ++i) EXPECT_EQ(ce::kind_name((*r)[i]), kinds[i % 7]) << i;
    EXPECT_EQ(std::get<ce::SetClipSpatial>((*r)[0]).clip_id, f.second);
    EXPECT_EQ(std::get<ce::SetClipSpatial>((*r)[7]).clip_id, f.first_audio);
    EXPECT_EQ(std::get<ce::SetClipOpacity>((*r)[2]).value, media_clip_of(before, f.second).opacity);
    EXPECT_EQ(std::get<ce::SetFreezeFrame>((*r)[6]).freeze_at, std::nullopt);

    for (const auto& id : {f.second, f.first_audio}) {
        const Clip& target = media_clip_of(f.s, id);
        const Clip& old = media_clip_of(before, id);
        EXPECT_EQ(target.opacity, source.opacity);
        EXPECT_EQ(target.audio_volume, source.audio_volume);
        EXPECT_EQ(target.blend_mode, source.blend_mode);
        EXPECT_EQ(target.freeze_frame, source.freeze_frame);
        EXPECT_EQ(target.label_color, source.label_color);
        EXPECT_EQ(target.spatial, source.spatial);
        // Timing, speed, links and source stay.
        EXPECT_EQ(target.speed, old.speed);
        EXPECT_EQ(target.timeline_in, old.timeline_in);
        EXPECT_EQ(target.source_in, old.source_in);
        EXPECT_EQ(target.linked_clip_id, old.linked_clip_id);
        EXPECT_EQ(target.effects, old.effects);
    }

    // Applied back, the recorded setters restore every target, once the
    // families that apply them are built.
    for (const auto& step : *r) {
        if (is_pending_family(ce::family_of(step))) GTEST_SKIP() << ce::kind_name(step) << " is not applied yet";
    }
    for (const auto& step : *r) ASSERT_TRUE(SequenceEditor::apply(f.s, step)) << ce::kind_name(step);
    EXPECT_EQ(json_text(f.s), json_text(before));
}

TEST(PasteAttributes, Refusals) {
    SequenceBuilder b(25);
    const auto v1 = b.track(TrackType::Video);
    const auto media = b.media(v1, sec(0), sec(2));
    const auto other = b.media(v1, sec(2), sec(4));
    const auto title = b.text(v1, sec(4), sec(6));
    types::Sequence original = b.build();
    const utils::Uuid missing = utils::Uuid::v4();
    const std::pair<ce::PasteAttributes, std::string> cases[] = {
        {{missing, {other}}, "Source clip not found: " + missing.to_string()},
        {{title, {other}}, "Paste Attributes source must be a media clip"},
        {{media, {other, missing}}, "Target clip not found: " + missing.to_string()},
        // The first target is checked, not changed, before the second fails.
        {{media, {other, title}}, "Paste Attributes target must be a media clip"},
    };
    original.tracks[0].clips[0].get_if<Clip>()->opacity = types::Static<double>{0.1};
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(message);
        types::Sequence s = original;
        EXPECT_EQ(message_of(SequenceEditor::apply(s, command)), message);
        EXPECT_EQ(json_text(s), json_text(original));
    }
}

TEST(PasteRouting, OtherKindsAreAnInternalError) {
    types::Sequence s;
    auto r = dispatch_paste(s, ce::LinkClips{});
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().as<error_kind::Internal>(), nullptr);
    EXPECT_EQ(r.error().as<error_kind::Internal>()->text, "unexpected command in dispatch_paste");
}

// ---- the editor's laws over random sequences ------------------------------

// Disabled while linked caption cues on a 29.97 fps grid come back a tick
// away from where they were after undoing some of these walks.
TEST(PlannerFamiliesProperty, InversesRestoreReplaysRepeatAndRefusalsChangeNothing) {
    int applied = 0;
    int round_trips = 0;
    int refused = 0;
    for (std::uint64_t seed = 0; seed < 120; ++seed) {
        SCOPED_TRACE(seed);
        const types::Sequence s = test::editor::with_markers(test::editor::random_sequence(seed), seed);
        for (const auto& command : test::editor::planner_commands(s, seed)) {
            SCOPED_TRACE(std::string(ce::kind_name(command)));
            const auto law = test::editor::check_edit_laws(s, command);
            applied += law.applied;
            round_trips += law.round_tripped;
            refused += !law.applied;
        }
    }
    // The generator reaches both sides of every law.
    EXPECT_GT(applied, 1000);
    EXPECT_GT(round_trips, 800);
    EXPECT_GT(refused, 200);
}

}  // namespace
}  // namespace tavik::state::editor
