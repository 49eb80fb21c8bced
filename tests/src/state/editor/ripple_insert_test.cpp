#include "state/editor/ripple_insert.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "timing_fixture.hpp"

namespace tavik::state::editor::testing {
namespace {

namespace edit = commands::edit;

const utils::Uuid kA1 = uid(200);
const utils::Uuid kV2 = uid(300);

std::vector<utils::Uuid> ids_of(const types::Track& t) {
    std::vector<utils::Uuid> out;
    for (const auto& c : t.clips) out.push_back(c.id());
    return out;
}

TEST(RippleIds, SplitPieceIdsAreVersionFiveOfTheExactTime) {
    // python3: uuid.UUID(bytes) of sha1(ns.bytes + struct.pack('<qI', num, den)) with the
    // version and variant bits set, checked equal to uuid.uuid5 for a text name.
    EXPECT_EQ(split_piece_id(kNamed, T(5)).to_string(), "8bfc56e0-2d8e-5164-a2e3-22bbbdb4463f");
    EXPECT_EQ(split_piece_id(kNamed, T(4)).to_string(), "19498f71-f541-5f8f-b52b-23bea3c2c8cb");
    EXPECT_EQ(split_piece_id(kNamed, T(-7, 3)).to_string(), "fbd2c26f-6f89-5263-86e3-cf001f1b3175");
}

TEST(RippleShift, StartsWithinTheToleranceMove) {
    struct Case {
        const char* name;
        Time in;
        Time out;
        bool moves;
    };
    const Case cases[] = {
        {"starts half a microsecond before", T(19999999, 2000000), T(11), true},
        {"starts a millisecond before", T(9999, 1000), T(9999, 1000) + T(1, 10), false},
        {"straddles the point", T(8), T(12), false},
        {"starts at the point", T(10), T(11), true},
    };
    for (const auto& c : cases) {
        auto v = track(kV1);
        v.clips.emplace_back(media(1, kV1, c.in, c.out, T(0), c.out - c.in));
        std::vector<types::Track> tracks{v};
        const auto inverse = apply_ripple_shift(tracks, kV1, T(10), T(2));
        ASSERT_TRUE(inverse) << c.name;
        EXPECT_EQ(tracks[0].clips[0].timeline_in(), c.moves ? c.in + T(2) : c.in) << c.name;
        ASSERT_EQ(inverse->size(), 1u);
        const auto* back = std::get_if<edit::RippleShift>(&(*inverse)[0]);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->at, T(12));
        EXPECT_EQ(back->delta, T(-2));
    }
    std::vector<types::Track> tracks{track(kV1)};
    const auto missing = apply_ripple_shift(tracks, kA1, T(10), T(2));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Edit rejected: Track not found: " + kA1.to_string());
}

TEST(RippleInsertGap, SplitsAStraddlingMediaClipWithAStableId) {
    auto v = track(kV1);
    auto clip = media(1, kV1, T(0), T(10), T(0), T(10));
    clip.id = kNamed;
    v.clips.emplace_back(clip);
    v.clips.emplace_back(text(2, kV1, T(12), T(14)));
    const auto start = sequence({v});

    auto a = start;
    const auto inverse = open_insert_gap(a, kV1, T(5), T(3));
    ASSERT_TRUE(inverse);
    const auto right_id = *utils::Uuid::parse("8bfc56e0-2d8e-5164-a2e3-22bbbdb4463f");
    ASSERT_EQ(ids_of(a.tracks[0]), (std::vector<utils::Uuid>{kNamed, right_id, uid(2)}));
    EXPECT_EQ(a.tracks[0].clips[0].timeline_out(), T(5));
    EXPECT_EQ(a.tracks[0].clips[1].timeline_in(), T(8));
    EXPECT_EQ(a.tracks[0].clips[1].timeline_out(), T(13));
    EXPECT_EQ(media_by_id(a, right_id)->source_in, T(5));
    EXPECT_EQ(a.tracks[0].clips[2].timeline_in(), T(15));
    // Split inverse first (remove the piece, trim the left back), then the shift.
    ASSERT_EQ(inverse->size(), 3u);
    EXPECT_TRUE(std::holds_alternative<edit::RemoveClips>((*inverse)[0]));
    const auto* trim = std::get_if<edit::TrimClipEnd>(&(*inverse)[1]);
    ASSERT_NE(trim, nullptr);
    EXPECT_EQ(trim->new_timeline_out, T(10));
    EXPECT_EQ(trim->new_source_out, T(10));
    EXPECT_TRUE(std::holds_alternative<edit::RippleShift>((*inverse)[2]));

    auto b = start;
    ASSERT_TRUE(open_insert_gap(b, kV1, T(5), T(3)));
    EXPECT_EQ(a, b);  // a replay yields the same pieces and ids
}

TEST(RippleInsertGap, TextClipsAreNeverCut) {
    auto v = track(kV1);
    v.clips.emplace_back(text(1, kV1, T(0), T(10)));
    auto s = sequence({v});
    ASSERT_TRUE(open_insert_gap(s, kV1, T(5), T(3)));
    ASSERT_EQ(s.tracks[0].clips.size(), 1u);
    EXPECT_EQ(s.tracks[0].clips[0].timeline_in(), T(0));
    EXPECT_EQ(s.tracks[0].clips[0].timeline_out(), T(10));
}

TEST(RippleCut, RangeInsideAMediaClipLeavesTwoTouchingPieces) {
    auto v = track(kV1);
    v.clips.emplace_back(media(1, kV1, T(0), T(10), T(100), T(110)));
    auto s = sequence({v});
    const auto before = s.tracks[0].clips[0];
    const auto inverse = ripple_tracks(s, {kV1}, T(6), T(-2));
    ASSERT_TRUE(inverse);
    const auto& clips = s.tracks[0].clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].timeline_in(), T(0));
    EXPECT_EQ(clips[0].timeline_out(), T(4));
    EXPECT_EQ(clips[1].timeline_in(), T(4));
    EXPECT_EQ(clips[1].timeline_out(), T(8));
    EXPECT_EQ(clips[1].get_if<types::clip::Clip>()->source_in, T(106));
    ASSERT_EQ(inverse->size(), 2u);
    const auto* remove = std::get_if<edit::RemoveClips>(&(*inverse)[0]);
    const auto* restore = std::get_if<edit::RestoreClips>(&(*inverse)[1]);
    ASSERT_NE(remove, nullptr);
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(remove->clip_ids, (std::vector<utils::Uuid>{uid(1), clips[1].id()}));
    EXPECT_EQ(restore->clips, (std::vector<types::clip::ClipItem>{before}));
}

TEST(RippleCut, TextClipOverTheRangeIsShortenedAndItsKeysCollapse) {
    auto v = track(kV1);
    auto title = text(1, kV1, T(0), T(5));
    title.opacity = keys({{T(0), 0.0}, {T(4), 1.0}});
    v.clips.emplace_back(title);
    v.clips.emplace_back(text(2, kV1, T(7), T(8)));
    auto s = sequence({v});
    const auto inverse = ripple_tracks(s, {kV1}, T(6), T(-3));
    ASSERT_TRUE(inverse);
    const auto& clips = s.tracks[0].clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].timeline_out(), T(3));
    const auto& opacity = std::get<types::Animated<double>>(clips[0].get_if<types::clip::TextClip>()->opacity);
    ASSERT_EQ(opacity.keyframes.size(), 2u);
    EXPECT_EQ(opacity.keyframes[1].time, T(3));
    EXPECT_DOUBLE_EQ(opacity.keyframes[1].value, 1.0);
    EXPECT_EQ(clips[1].timeline_in(), T(4));
    // The restore of the track already brings the title back whole.
    ASSERT_EQ(inverse->size(), 2u);
}

TEST(RippleCut, AbsoluteCuesMoveFirstAndABadTrackChangesNothing) {
    auto v = track(kV1);
    v.clips.emplace_back(media(1, kV1, T(0), T(10), T(0), T(10)));
    auto s = sequence({v});
    auto doc = types::caption::CaptionDocument::create("Captions");
    doc.files[0].layers[0].cues.push_back(types::caption::CaptionCue::create(T(20), T(21), "a"));
    s.caption_documents.push_back(doc);

    const auto start = s;
    const auto refused = ripple_tracks(s, {kV1, kA1}, T(20), T(3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(s, start);

    const auto inverse = ripple_tracks(s, {kV1}, T(20), T(3));
    ASSERT_TRUE(inverse);
    EXPECT_EQ(s.caption_documents[0].files[0].layers[0].cues[0].start, T(23));
    ASSERT_FALSE(inverse->empty());
    EXPECT_TRUE(std::holds_alternative<edit::UpdateCaptionCueRange>((*inverse)[0]));
}

TEST(RippleParticipants, LockedTracksAndEndedPartnersStayOut) {
    auto v = track(kV1);
    auto a = track(kA1, types::TrackType::Audio);
    auto v2 = track(kV2);
    auto video = media(1, kV1, T(0), T(5), T(0), T(5));
    video.linked_clip_id = uid(2);
    video.is_linked = true;
    auto audio = media(2, kA1, T(0), T(5), T(0), T(5));
    audio.linked_clip_id = uid(1);
    audio.is_linked = true;
    v.clips.emplace_back(video);
    a.clips.emplace_back(audio);
    v2.clips.emplace_back(media(3, kV2, T(0), T(20), T(0), T(20)));
    const std::vector<types::Track> tracks{v, a, v2};

    struct Case {
        const char* name;
        Time t;
        bool lock_audio;
        bool lock_seed;
        std::vector<utils::Uuid> expected;
    };
    const Case cases[] = {
        {"partner ends after t", T(4), false, false, {kV1, kA1}},
        {"partner's video ended before t", T(6), false, false, {kV1}},
        {"locked partner track", T(4), true, false, {kV1}},
        {"locked seed track", T(4), false, true, {kA1}},
    };
    for (const auto& c : cases) {
        auto copy = tracks;
        copy[1].is_locked = c.lock_audio;
        copy[0].is_locked = c.lock_seed;
        EXPECT_EQ(ripple_participants(copy, {kV1}, c.t), c.expected) << c.name;
    }

    auto s = sequence(tracks);
    const auto linked = apply_linked_ripple(s, T(3), T(2), {kV1});
    ASSERT_TRUE(linked);
    // Only the partner's track ripples; the seed is the caller's.
    EXPECT_EQ(s.tracks[0].clips[0].timeline_in(), T(0));
    EXPECT_EQ(s.tracks[1].clips.size(), 2u);
    EXPECT_EQ(s.tracks[1].clips[1].timeline_in(), T(5));
    EXPECT_EQ(s.tracks[2].clips.size(), 1u);
    auto unchanged = sequence(tracks);
    const auto zero = apply_linked_ripple(unchanged, T(3), T(0), {kV1});
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->empty());
    EXPECT_EQ(unchanged, sequence(tracks));
}

TEST(RippleSplit, RefusalsChangeNothing) {
    auto v = track(kV1);
    v.clips.emplace_back(media(1, kV1, T(2), T(10), T(0), T(8)));
    v.clips.emplace_back(text(2, kV1, T(10), T(12)));
    // An inconsistent sequence: the same id twice, a partner that is gone.
    auto dup = media(1, kV1, T(20), T(30), T(0), T(10));
    dup.linked_clip_id = uid(77);
    v.clips.emplace_back(dup);
    auto s = sequence({v});
    const auto start = s;
    struct Case {
        utils::Uuid id;
        Time at;
        std::string message;
    };
    const Case cases[] = {
        {uid(1), T(2), "Edit rejected: Split point must be inside the clip"},
        {uid(1), T(10), "Edit rejected: Split point must be inside the clip"},
        {uid(1), T(25), "Edit rejected: Split point must be inside the clip"},  // first match wins
        {uid(2), T(11), "Edit rejected: Splitting non-media clips is not yet supported"},
        {uid(9), T(5), "Edit rejected: Clip not found: " + uid(9).to_string()},
    };
    for (const auto& c : cases) {
        const auto r = apply_split_clip(s, c.id, c.at);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.message);
        EXPECT_EQ(s, start);
    }
}

TEST(RippleSplit, BothSidesOfAPairRelinkRightToRight) {
    auto v = track(kV1);
    auto a = track(kA1, types::TrackType::Audio);
    auto video = media(1, kV1, T(0), T(10), T(0), T(10));
    video.linked_clip_id = uid(2);
    video.is_linked = true;
    auto audio = media(2, kA1, T(0), T(10), T(0), T(10));
    audio.linked_clip_id = uid(1);
    audio.is_linked = true;
    v.clips.emplace_back(video);
    a.clips.emplace_back(audio);
    auto s = sequence({v, a});
    ASSERT_TRUE(apply_split_clip(s, uid(1), T(4)));
    const auto vr = split_piece_id(uid(1), T(4));
    // Half-way: the right piece still names the unsplit partner.
    EXPECT_EQ(media_by_id(s, vr)->linked_clip_id, uid(2));
    ASSERT_TRUE(apply_split_clip(s, uid(2), T(4)));
    const auto ar = split_piece_id(uid(2), T(4));
    EXPECT_EQ(media_by_id(s, uid(1))->linked_clip_id, uid(2));
    EXPECT_EQ(media_by_id(s, uid(2))->linked_clip_id, uid(1));
    EXPECT_EQ(media_by_id(s, vr)->linked_clip_id, ar);
    EXPECT_EQ(media_by_id(s, ar)->linked_clip_id, vr);
    EXPECT_TRUE(media_by_id(s, ar)->is_linked);
}

TEST(RippleSplit, PartnerOnTheSameTrackNeverLinksThePieceToItself) {
    auto v = track(kV1);
    auto left = media(1, kV1, T(0), T(10), T(0), T(10));
    left.linked_clip_id = uid(2);
    v.clips.emplace_back(left);
    v.clips.emplace_back(media(2, kV1, T(10), T(20), T(0), T(10)));
    auto s = sequence({v});
    ASSERT_TRUE(apply_split_clip(s, uid(1), T(4)));
    EXPECT_EQ(media_by_id(s, split_piece_id(uid(1), T(4)))->linked_clip_id, uid(2));
}

TEST(RippleSplit, ComplexClipsComeBackWhole) {
    auto v = track(kV1);
    auto clip = media(1, kV1, T(0), T(10), T(0), T(10));
    clip.reverse = true;
    v.clips.emplace_back(clip);
    auto s = sequence({v});
    const auto inverse = apply_split_clip(s, uid(1), T(4));
    ASSERT_TRUE(inverse);
    ASSERT_EQ(inverse->size(), 2u);
    const auto* remove = std::get_if<edit::RemoveClips>(&(*inverse)[0]);
    const auto* restore = std::get_if<edit::RestoreClips>(&(*inverse)[1]);
    ASSERT_NE(remove, nullptr);
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(remove->clip_ids, (std::vector<utils::Uuid>{split_piece_id(uid(1), T(4)), uid(1)}));
    EXPECT_EQ(restore->clips, (std::vector<types::clip::ClipItem>{clip}));
}

}  // namespace
}  // namespace tavik::state::editor::testing
