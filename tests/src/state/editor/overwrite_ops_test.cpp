#include "state/editor/overwrite_ops.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "timing_fixture.hpp"

namespace tavik::state::editor::testing {
namespace {

namespace edit = commands::edit;

TEST(Overwrite, InsideASpeedTwoClipLeavesAnExactHole) {
    auto v = track(kV1);
    auto clip = media(1, kV1, T(0), T(10), T(0), T(20), 2.0);
    clip.id = kNamed;
    v.clips.emplace_back(clip);
    std::vector<types::Track> tracks{v};
    const auto inverse = apply_overwrite(tracks, kV1, T(4), T(6));
    ASSERT_TRUE(inverse);
    // python3: sha1 of the namespace bytes + b"ow-right" + struct.pack('<qI', 6, 1).
    const auto right_id = *utils::Uuid::parse("5ddd2c03-63da-5649-9868-1dbb76bccf10");
    EXPECT_EQ(overwrite_piece_id(kNamed, T(6)), right_id);
    const auto& clips = tracks[0].clips;
    ASSERT_EQ(clips.size(), 2u);
    const auto* left = clips[0].get_if<types::clip::Clip>();
    const auto* right = clips[1].get_if<types::clip::Clip>();
    EXPECT_EQ(left->timeline_out, T(4));
    EXPECT_EQ(left->source_out, T(8));  // 20 - 2 x 6
    EXPECT_EQ(right->id, right_id);
    EXPECT_EQ(right->timeline_in, T(6));
    EXPECT_EQ(right->timeline_out, T(10));
    EXPECT_EQ(right->source_in, T(12));  // twice the timeline distance
    EXPECT_EQ(right->source_out, T(20));
    ASSERT_EQ(inverse->size(), 2u);
    const auto* remove = std::get_if<edit::RemoveClips>(&(*inverse)[0]);
    const auto* trim = std::get_if<edit::TrimClipEnd>(&(*inverse)[1]);
    ASSERT_NE(remove, nullptr);
    ASSERT_NE(trim, nullptr);
    EXPECT_EQ(remove->clip_ids, std::vector<utils::Uuid>{right_id});
    EXPECT_EQ(trim->new_timeline_out, T(10));
    EXPECT_EQ(trim->new_source_out, T(20));
}

TEST(Overwrite, EdgesAndCoveredClips) {
    auto v = track(kV1);
    v.clips.emplace_back(media(1, kV1, T(0), T(5), T(0), T(5)));        // reaches into the start
    v.clips.emplace_back(media(2, kV1, T(5), T(7), T(0), T(2)));        // fully covered
    v.clips.emplace_back(media(3, kV1, T(7), T(12), T(10), T(15), 0.5)); // reaches out of the end
    v.clips.emplace_back(text(4, kV1, T(12), T(20)));                   // untouched
    std::vector<types::Track> tracks{v};
    const auto covered = v.clips[1];
    const auto inverse = apply_overwrite(tracks, kV1, T(3), T(9));
    ASSERT_TRUE(inverse);
    const auto& clips = tracks[0].clips;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].timeline_out(), T(3));
    EXPECT_EQ(clips[0].get_if<types::clip::Clip>()->source_out, T(3));
    EXPECT_EQ(clips[1].timeline_in(), T(9));
    EXPECT_EQ(clips[1].get_if<types::clip::Clip>()->source_in, T(11));  // half of 2 s
    ASSERT_EQ(inverse->size(), 3u);
    const auto* end = std::get_if<edit::TrimClipEnd>(&(*inverse)[0]);
    const auto* start = std::get_if<edit::TrimClipStart>(&(*inverse)[1]);
    const auto* restore = std::get_if<edit::RestoreClips>(&(*inverse)[2]);
    ASSERT_NE(end, nullptr);
    ASSERT_NE(start, nullptr);
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(end->new_timeline_out, T(5));
    EXPECT_EQ(start->new_timeline_in, T(7));
    EXPECT_EQ(start->new_source_in, T(10));
    EXPECT_EQ(restore->clips, std::vector<types::clip::ClipItem>{covered});
}

TEST(Overwrite, PartlyCoveredTextClipAndMissingTrack) {
    auto v = track(kV1);
    v.clips.emplace_back(text(1, kV1, T(0), T(10)));
    std::vector<types::Track> tracks{v};
    const auto start = tracks;
    const auto inverse = apply_overwrite(tracks, kV1, T(5), T(15));
    ASSERT_TRUE(inverse);
    EXPECT_TRUE(inverse->empty());
    EXPECT_EQ(tracks, start);
    const auto missing = apply_overwrite(tracks, uid(5), T(5), T(15));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Edit rejected: Track not found: " + uid(5).to_string());
    EXPECT_EQ(tracks, start);
}

}  // namespace
}  // namespace tavik::state::editor::testing
