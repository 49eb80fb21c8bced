#include "state/editor/clip_ops.hpp"

#include <gtest/gtest.h>

#include <random>

#include "edit_fixture.hpp"
#include "state/editor/ripple_insert.hpp"

namespace tavik::state::editor::clip_fixture {
namespace {

using commands::sequence::InsertMode;
using types::TrackType;

// V1 (uid 1): media 10 at 0-10 s (source from 100 s), media 11 at 12-14 s.
// V2 (uid 2): text 20 at 0-5 s, media 21 at 6-8 s.
// A1 (uid 3): media 30 at 0-10 s, linked with 10.
// V3 (uid 4): locked, media 40 at 0-2 s.
types::Sequence clip_sequence() {
    auto v = media(10, 1, sec(0), sec(10), sec(100));
    auto a = media(30, 3, sec(0), sec(10), sec(100));
    v.linked_clip_id = uid(30);
    v.is_linked = true;
    a.linked_clip_id = uid(10);
    a.is_linked = true;
    auto locked = track(4, TrackType::Video, {media(40, 4, sec(0), sec(2))});
    locked.is_locked = true;
    return sequence({
        track(1, TrackType::Video, {v, media(11, 1, sec(12), sec(14))}),
        track(2, TrackType::Video, {text(20, 2, sec(0), sec(5)), media(21, 2, sec(6), sec(8))}),
        track(3, TrackType::Audio, {a}),
        locked,
    });
}

edit::AddClip add(int track_id, Time at, Time length, InsertMode mode, std::optional<int> id = std::nullopt) {
    edit::AddClip c;
    c.track_id = uid(track_id);
    c.media_ref = uid(901);
    c.timeline_in = at;
    c.source_in = sec(1);
    c.source_out = sec(1) + length;
    c.insert_mode = mode;
    if (id) c.clip_id = uid(*id);
    return c;
}

struct Refusal {
    const char* name;
    EditCommand command;
    std::string message;
};

TEST(ClipOps, RefusalsNameTheProblemAndChangeNothing) {
    const Refusal cases[] = {
        {"add to an unknown track", add(77, sec(0), sec(1), InsertMode::Insert), track_not_found(uid(77))},
        {"add under an id in use", add(1, sec(20), sec(1), InsertMode::Overwrite, 21),
         "Clip already exists: " + uid(21).to_string()},
        {"remove twice in one list", edit::RemoveClips{{uid(11), uid(21), uid(11)}, false},
         "Duplicate clip in removal: " + uid(11).to_string()},
        {"remove an unknown clip", edit::RemoveClips{{uid(11), uid(77)}, true}, clip_not_found(uid(77))},
        {"remove from a locked track among unlocked ones", edit::RemoveClips{{uid(11), uid(40)}, false},
         "track_locked: Cannot remove clips from a locked track"},
        {"restore a clip that still exists", edit::RestoreClips{{media(99, 1, sec(20), sec(21)), media(11, 1, sec(30), sec(31))}},
         "Clip already exists: " + uid(11).to_string()},
        {"restore one clip twice", edit::RestoreClips{{media(99, 1, sec(20), sec(21)), media(99, 1, sec(30), sec(31))}},
         "Duplicate clip in restoration: " + uid(99).to_string()},
        {"restore onto an unknown track", edit::RestoreClips{{media(99, 77, sec(20), sec(21))}}, track_not_found(uid(77))},
        {"move an unknown clip", edit::MoveClip{uid(77), uid(1), sec(0)}, clip_not_found(uid(77))},
        {"move to an unknown track", edit::MoveClip{uid(11), uid(77), sec(0)},
         "Target track not found: " + uid(77).to_string()},
        {"move media onto media", edit::MoveClip{uid(21), uid(1), Time::from_rational(28, 3)},
         "move_overlap: Clip " + uid(21).to_string() + " would overlap another clip at 9.333s on the target track"},
        {"move media onto a text clip", edit::MoveClip{uid(11), uid(2), sec(4)},
         "move_overlap: Clip " + uid(11).to_string() + " would overlap another clip at 4.000s on the target track"},
        {"moded move to an unknown track", edit::MoveClipWithMode{uid(11), uid(77), sec(0), InsertMode::Insert},
         "Target track not found: " + uid(77).to_string()},
        {"split at the start edge", edit::SplitClip{uid(11), sec(12)}, "Split point must be inside the clip"},
        {"split at the end edge", edit::SplitClip{uid(11), sec(14)}, "Split point must be inside the clip"},
        {"split a text clip", edit::SplitClip{uid(20), sec(2)}, "Splitting non-media clips is not yet supported"},
        {"split an unknown clip", edit::SplitClip{uid(77), sec(2)}, clip_not_found(uid(77))},
        {"shift an unknown track", edit::RippleShift{uid(77), sec(0), sec(1)}, track_not_found(uid(77))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = clip_sequence();
        expect_refused(s, c.command, c.message);
    }
}

TEST(ClipOps, OtherKindsAreAnInternalError) {
    auto s = clip_sequence();
    auto r = dispatch_clip(s, EditCommand{edit::SlipClip{uid(10), sec(1)}});
    ASSERT_FALSE(r.has_value());
    const auto* internal = r.error().as<error_kind::Internal>();
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->text, "unexpected command in dispatch_clip");
}

TEST(ClipOps, AddClipInInsertModeSplitsTheClipUnderTheInsertPoint) {
    auto s = clip_sequence();
    auto inverse = expect_round_trip(s, add(1, sec(5), sec(3), InsertMode::Insert, 50));
    const auto& clips = s.tracks[0].clips;
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(media_at(s, 0, 0).id, uid(10));
    EXPECT_EQ(media_at(s, 0, 0).timeline_out, sec(5));
    EXPECT_EQ(media_at(s, 0, 0).source_out, sec(105));
    EXPECT_EQ(media_at(s, 0, 1).id, uid(50));
    EXPECT_EQ(media_at(s, 0, 1).timeline_in, sec(5));
    EXPECT_EQ(media_at(s, 0, 1).timeline_out, sec(8));
    EXPECT_EQ(media_at(s, 0, 2).id, split_piece_id(uid(10), sec(5)));
    EXPECT_EQ(media_at(s, 0, 2).timeline_in, sec(8));
    EXPECT_EQ(media_at(s, 0, 2).source_in, sec(105));
    EXPECT_EQ(clip_at(s, 0, 3).timeline_in(), sec(15)) << "later clips make room";
    EXPECT_EQ(s.tracks[2].clips[0].timeline_out(), sec(10)) << "other tracks stay";
    ASSERT_FALSE(inverse.empty());
    EXPECT_EQ(std::get<edit::RemoveClips>(inverse[0]).clip_ids, std::vector<utils::Uuid>{uid(50)});
}

TEST(ClipOps, AddedMediaClipHasTheDefaultsOfANewClip) {
    auto s = clip_sequence();
    expect_round_trip(s, add(1, sec(20), sec(2), InsertMode::Overwrite, 50));
    const auto& c = media_at(s, 0, 2);
    types::clip::Clip expected;
    expected.id = uid(50);
    expected.media_ref = uid(901);
    expected.track_id = uid(1);
    expected.timeline_in = sec(20);
    expected.timeline_out = sec(22);
    expected.source_in = sec(1);
    expected.source_out = sec(3);
    expected.speed = types::Static<double>{1.0};
    expected.opacity = types::Static<double>{1.0};
    expected.audio_volume = types::Static<double>{1.0};
    EXPECT_EQ(c, expected);
}

TEST(ClipOps, AddClipInOverwriteModeLeavesPiecesAroundTheNewClip) {
    auto s = clip_sequence();
    expect_round_trip(s, add(1, sec(4), sec(2), InsertMode::Overwrite, 50));
    const auto& clips = s.tracks[0].clips;
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(clips[0].timeline_out(), sec(4));
    EXPECT_EQ(clips[1].id(), uid(50));
    EXPECT_EQ(clips[2].timeline_in(), sec(6));
    EXPECT_EQ(media_at(s, 0, 2).source_in, sec(106));
    EXPECT_EQ(clips[3].timeline_in(), sec(12)) << "nothing shifts in overwrite mode";
}

TEST(ClipOps, AddClipWithoutAnIdMakesANewOneEachTime) {
    auto s = clip_sequence();
    auto first = dispatch_clip(s, EditCommand{add(1, sec(20), sec(1), InsertMode::Overwrite)});
    auto second = dispatch_clip(s, EditCommand{add(1, sec(30), sec(1), InsertMode::Overwrite)});
    ASSERT_TRUE(first && second);
    const auto& a = std::get<edit::RemoveClips>((*first)[0]).clip_ids.at(0);
    const auto& b = std::get<edit::RemoveClips>((*second)[0]).clip_ids.at(0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.version(), 4);
}

TEST(ClipOps, RemoveClipsWithoutRippleLeavesTheGap) {
    auto s = clip_sequence();
    auto inverse = expect_round_trip(s, edit::RemoveClips{{uid(21), uid(11)}, false});
    EXPECT_EQ(s.tracks[0].clips.size(), 1u);
    EXPECT_EQ(s.tracks[1].clips.size(), 1u);
    ASSERT_EQ(inverse.size(), 1u);
    const auto& restored = std::get<edit::RestoreClips>(inverse[0]).clips;
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0].id(), uid(21)) << "copies in list order";
}

TEST(ClipOps, RemoveClipsWithRippleClosesOneGapOfTheJointLength) {
    // Two touching clips 2-4 s and 4-5 s, a follower at 7 s.
    auto s = sequence({track(1, TrackType::Video,
                             {media(1, 1, sec(0), sec(2)), media(2, 1, sec(2), sec(4)), media(3, 1, sec(4), sec(5)),
                              media(4, 1, sec(7), sec(8))})});
    expect_round_trip(s, edit::RemoveClips{{uid(3), uid(2)}, true});
    ASSERT_EQ(s.tracks[0].clips.size(), 2u);
    EXPECT_EQ(clip_at(s, 0, 1).timeline_in(), sec(4));
    EXPECT_EQ(clip_at(s, 0, 1).timeline_out(), sec(5));
}

TEST(ClipOps, RestoreClipsPutsClipsBackInOrder) {
    auto s = clip_sequence();
    expect_round_trip(s, edit::RestoreClips{{media(99, 1, sec(10), sec(12)), text(98, 2, sec(1), sec(2))}});
    EXPECT_EQ(clip_at(s, 0, 1).id(), uid(99));
    EXPECT_EQ(clip_at(s, 1, 1).id(), uid(98)) << "sorted by start";
}

TEST(ClipOps, MoveClipKeepsSourceAndMayLayTextOverText) {
    auto s = clip_sequence();
    auto inverse = expect_round_trip(s, edit::MoveClip{uid(11), uid(2), sec(9)});
    EXPECT_EQ(media_at(s, 1, 2).id, uid(11));
    EXPECT_EQ(media_at(s, 1, 2).track_id, uid(2));
    EXPECT_EQ(media_at(s, 1, 2).timeline_out, sec(11));
    EXPECT_EQ(media_at(s, 1, 2).source_in, sec(0));
    const auto& back = std::get<edit::MoveClip>(inverse.at(0));
    EXPECT_EQ(back.target_track_id, uid(1));
    EXPECT_EQ(back.target_timeline_in, sec(12));

    auto t = sequence({track(1, TrackType::Video, {text(1, 1, sec(0), sec(4)), text(2, 1, sec(5), sec(6))})});
    expect_round_trip(t, edit::MoveClip{uid(2), uid(1), sec(1)});
    EXPECT_EQ(clip_at(t, 0, 1).timeline_in(), sec(1));
    // A move within its own track does not collide with itself.
    expect_round_trip(s, edit::MoveClip{uid(21), uid(2), sec(7)});
}

TEST(ClipOps, MoveWithModeInsertLaterOnItsOwnTrack) {
    // 1: 0-2 s (moved), 2: 2-5 s, 3: 5-6 s. Inserting 1 at 3 s: the clips
    // between its old and its new place move back by its length.
    auto s = sequence({track(1, TrackType::Video,
                             {media(1, 1, sec(0), sec(2)), media(2, 1, sec(2), sec(5)), media(3, 1, sec(5), sec(6))})});
    expect_round_trip(s, edit::MoveClipWithMode{uid(1), uid(1), sec(3), InsertMode::Insert});
    const auto& clips = s.tracks[0].clips;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].id(), uid(2));
    EXPECT_EQ(clips[0].timeline_in(), sec(0));
    EXPECT_EQ(clips[0].timeline_out(), sec(3));
    EXPECT_EQ(clips[1].id(), uid(1));
    EXPECT_EQ(clips[1].timeline_in(), sec(3));
    EXPECT_EQ(clips[1].timeline_out(), sec(5));
    EXPECT_EQ(clips[2].id(), uid(3));
    EXPECT_EQ(clips[2].timeline_in(), sec(5));
}

TEST(ClipOps, MoveWithModeInsertToAnotherTrackSplitsThere) {
    auto s = clip_sequence();
    expect_round_trip(s, edit::MoveClipWithMode{uid(21), uid(1), sec(3), InsertMode::Insert});
    const auto& v1 = s.tracks[0].clips;
    ASSERT_EQ(v1.size(), 4u);
    EXPECT_EQ(v1[0].timeline_out(), sec(3));
    EXPECT_EQ(v1[1].id(), uid(21));
    EXPECT_EQ(v1[2].timeline_in(), sec(5));
    EXPECT_EQ(v1[3].timeline_in(), sec(14));
    EXPECT_EQ(s.tracks[1].clips.size(), 1u) << "its old place is closed";
}

TEST(ClipOps, MoveWithModeInsertOntoItsOwnStartChangesNothing) {
    auto s = clip_sequence();
    const auto before = to_json(s);
    auto r = dispatch_clip(s, EditCommand{edit::MoveClipWithMode{uid(11), uid(1), sec(12) + Time::from_rational(1, 2000000), InsertMode::Insert}});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(to_json(s), before);
}

TEST(ClipOps, MoveWithModeInsertRefusedAfterTheGapWouldOpenChangesNothing) {
    // A text clip covering the insert point is neither cut nor moved by the
    // gap, so the moved media clip would overlap it: refused, and the gap
    // is never opened.
    auto s = sequence({track(1, TrackType::Video, {text(1, 1, sec(0), sec(4)), media(2, 1, sec(5), sec(6))}),
                       track(2, TrackType::Video, {media(3, 2, sec(0), sec(1))})});
    expect_refused(s, edit::MoveClipWithMode{uid(3), uid(1), sec(2), InsertMode::Insert},
                   "move_overlap: Clip " + uid(3).to_string() + " would overlap another clip at 2.000s on the target track");
}

TEST(ClipOps, MoveWithModeOverwriteClearsTheTargetRange) {
    auto s = clip_sequence();
    auto inverse = expect_round_trip(s, edit::MoveClipWithMode{uid(11), uid(1), sec(4), InsertMode::Overwrite});
    const auto& v1 = s.tracks[0].clips;
    ASSERT_EQ(v1.size(), 3u);
    EXPECT_EQ(v1[0].timeline_out(), sec(4));
    EXPECT_EQ(v1[1].id(), uid(11));
    EXPECT_EQ(v1[2].timeline_in(), sec(6));
    EXPECT_TRUE(std::holds_alternative<edit::MoveClip>(inverse.at(0)));

    // Text clips are placed without overwriting, whatever the mode.
    auto t = clip_sequence();
    expect_round_trip(t, edit::MoveClipWithMode{uid(20), uid(1), sec(1), InsertMode::Insert});
    EXPECT_EQ(t.tracks[0].clips.size(), 3u);
    EXPECT_EQ(t.tracks[0].clips[0].timeline_out(), sec(10)) << "the media clip under it is untouched";
}

TEST(ClipOps, RippleShiftAndLinkedRippleReachTheEngine) {
    auto s = clip_sequence();
    expect_round_trip(s, edit::RippleShift{uid(1), sec(11), sec(2)});
    EXPECT_EQ(clip_at(s, 0, 1).timeline_in(), sec(14));
    // The audio partner of V1's clip follows a linked ripple seeded by V1;
    // V1 itself is left to the caller.
    auto t = clip_sequence();
    expect_round_trip(t, edit::LinkedRipple{sec(0), sec(3), {uid(1)}});
    EXPECT_EQ(clip_at(t, 0, 0).timeline_in(), sec(0));
    EXPECT_EQ(clip_at(t, 2, 0).timeline_in(), sec(3));
}

TEST(ClipOps, SplitClipGivesTheRightPieceAStableId) {
    auto a = clip_sequence();
    auto b = clip_sequence();
    expect_round_trip(a, edit::SplitClip{uid(11), ms(12500)});
    expect_round_trip(b, edit::SplitClip{uid(11), ms(12500)});
    EXPECT_EQ(to_json(a), to_json(b));
    EXPECT_EQ(clip_at(a, 0, 2).id(), split_piece_id(uid(11), ms(12500)));
}

// Random commands of both families on a small sequence: every success must
// be undone by its inverse list, every refusal must change nothing.
TEST(ClipOps, RandomEditsUndoExactlyAndRefusalsChangeNothing) {
    auto v = media(10, 1, sec(0), sec(4), sec(20));
    auto a = media(30, 3, sec(0), sec(4), sec(20));
    v.linked_clip_id = uid(30);
    v.is_linked = true;
    a.linked_clip_id = uid(10);
    a.is_linked = true;
    auto fast = media(11, 1, sec(4), sec(9), sec(40));
    fast.speed = types::Static<double>{2.0};
    fast.source_out = sec(50);
    auto ramp = media(12, 1, sec(11), sec(15), sec(60));
    ramp.speed = types::Animated<double>{{{sec(0), 1.0, types::easing::Linear{}}, {sec(4), 3.0, types::easing::Linear{}}}};
    auto reversed = media(31, 3, sec(6), sec(9), sec(5));
    reversed.reverse = true;
    const auto start = sequence({
        track(1, TrackType::Video, {v, fast, ramp}),
        track(2, TrackType::Video, {text(20, 2, sec(0), sec(3)), text(21, 2, sec(5), sec(7))}),
        track(3, TrackType::Audio, {a, reversed}),
    });
    // Text clips stay on their own track so that media trims never meet an
    // overlapping title (their inverses would then be refused).
    const std::vector<utils::Uuid> media_tracks{uid(1), uid(3)};

    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        // Frames from 0 to 17 s: a clip placed before 0 could be slid or trimmed
        // forward but its inverse would be refused as starting before 0.
        auto time = [&] { return Time::from_rational(pick(425), 25); };
        auto delta = [&] { return Time::from_rational(pick(101) - 50, 25); };
        auto abs_delta = [&] { return Time::from_rational(pick(51), 25); };
        auto s = start;
        for (int step = 0; step < 150; ++step) {
            std::vector<utils::Uuid> ids;
            std::vector<utils::Uuid> text_ids;
            for (const auto& t : s.tracks) {
                for (const auto& c : t.clips) (t.id == uid(2) ? text_ids : ids).push_back(c.id());
            }
            if (ids.empty()) break;
            const auto id = ids[pick(static_cast<int>(ids.size()))];
            const auto media_track = media_tracks[pick(2)];
            std::optional<EditCommand> command;
            switch (pick(16)) {
                case 0: command.emplace(add(pick(2) ? 1 : 3, time(), Time::from_rational(pick(100) + 1, 25), pick(2) ? InsertMode::Insert : InsertMode::Overwrite)); break;
                case 1: command.emplace(edit::RemoveClips{{id}, pick(2) == 1}); break;
                case 2: command.emplace(edit::MoveClip{id, media_track, time()}); break;
                case 3: command.emplace(edit::MoveClipWithMode{id, media_track, time(), pick(2) ? InsertMode::Insert : InsertMode::Overwrite}); break;
                case 4: command.emplace(edit::RippleShift{media_track, time(), Time::from_rational(pick(50) + 1, 25)}); break;
                case 5: command.emplace(edit::LinkedRipple{time(), delta(), {media_track}}); break;
                case 6: command.emplace(edit::SplitClip{id, time()}); break;
                case 7: command.emplace(edit::TrimClipStart{id, time(), time()}); break;
                case 8: command.emplace(edit::TrimClipEnd{id, time(), time()}); break;
                case 9:
                    // Lengthening only: the inverse of a shortening ripple trim of a clip
                    // that starts less than the delta after 0 is refused as starting
                    // before the timeline start (the clip itself never moves).
                    command.emplace(edit::RippleTrimClipStart{id, Time{} - abs_delta()});
                    break;
                case 10: command.emplace(edit::RippleTrimClipEnd{id, delta()}); break;
                case 11: command.emplace(edit::RollingTrim{id, ids[pick(static_cast<int>(ids.size()))], delta()}); break;
                case 12: command.emplace(edit::SlipClip{id, delta()}); break;
                case 13: command.emplace(edit::SlideClip{id, delta()}); break;
                case 14:
                    if (text_ids.empty()) continue;
                    command.emplace(edit::MoveClip{text_ids[pick(static_cast<int>(text_ids.size()))], uid(2), time()});
                    break;
                default:
                    if (text_ids.size() < 2) continue;
                    command.emplace(edit::RollingTrim{text_ids[0], text_ids[1], delta()});
                    break;
            }
            const std::string before = to_json(s);
            auto r = dispatch(s, *command);
            if (!r) {
                ASSERT_NE(r.error().as<error_kind::EditRejected>(), nullptr)
                    << "seed " << seed << " step " << step << ": " << r.error().to_string();
                ASSERT_EQ(to_json(s), before) << "seed " << seed << " step " << step;
                continue;
            }
            auto undone = s;
            bool undo_failed = false;
            for (std::size_t i = 0; i < r->size() && !undo_failed; ++i) {
                auto u = dispatch(undone, (*r)[i]);
                if (!u) {
                    ADD_FAILURE() << "seed " << seed << " step " << step << " kind " << command->index()
                                  << " inverse " << i << ": " << u.error().to_string();
                    undo_failed = true;
                }
            }
            if (undo_failed) break;
            if (to_json(undone) != before) {
                ADD_FAILURE() << "seed " << seed << " step " << step << " kind " << command->index()
                              << ": the inverse list does not restore the sequence";
                break;
            }
        }
    }
}

}  // namespace
}  // namespace tavik::state::editor::clip_fixture
