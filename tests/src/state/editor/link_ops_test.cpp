#include "state/editor/link_ops.hpp"

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"

namespace tavik::state::editor::planner_test {
namespace {

namespace ce = commands::edit;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::TrackType;

struct Pairs {
    types::Sequence s;
    utils::Uuid video, audio, other_video, other_audio, title;
};

// V1: video 0..2 and other video 2..4; A1: their audio, linked pairwise;
// a text clip on V2.
Pairs pairs() {
    SequenceBuilder b(25);
    Pairs p;
    const auto v1 = b.track(TrackType::Video);
    const auto v2 = b.track(TrackType::Video);
    const auto a1 = b.track(TrackType::Audio);
    p.video = b.media(v1, sec(0), sec(2));
    p.other_video = b.media(v1, sec(2), sec(4));
    p.audio = b.media(a1, sec(0), sec(2));
    p.other_audio = b.media(a1, sec(2), sec(4));
    p.title = b.text(v2, sec(0), sec(1));
    p.s = b.build();
    return p;
}

TEST(LinkClips, LinksBothSidesAndUnlinkingBothUndoesIt) {
    Pairs p = pairs();
    const auto inverse = expect_round_trip(p.s, ce::LinkClips{p.video, p.audio});
    EXPECT_EQ(media_of(p.s, p.video).linked_clip_id, p.audio);
    EXPECT_EQ(media_of(p.s, p.audio).linked_clip_id, p.video);
    EXPECT_TRUE(media_of(p.s, p.video).is_linked);
    EXPECT_TRUE(media_of(p.s, p.audio).is_linked);
    ASSERT_EQ(inverse.size(), 2u);
    EXPECT_EQ(std::get<ce::UnlinkClip>(inverse[0]).clip_id, p.video);
    EXPECT_EQ(std::get<ce::UnlinkClip>(inverse[1]).clip_id, p.audio);
}

TEST(LinkClips, RelinkingAClipKeepsItsFormerPartnerForTheUndo) {
    Pairs p = pairs();
    ASSERT_TRUE(SequenceEditor::apply(p.s, ce::LinkClips{p.video, p.audio}));
    ASSERT_TRUE(SequenceEditor::apply(p.s, ce::LinkClips{p.other_video, p.other_audio}));
    // The video now takes the other audio: its old partner still names it,
    // and undo gives both old pairs back.
    expect_round_trip(p.s, ce::LinkClips{p.video, p.other_audio});
    EXPECT_EQ(media_of(p.s, p.video).linked_clip_id, p.other_audio);
    EXPECT_EQ(media_of(p.s, p.audio).linked_clip_id, p.video);  // not touched
    // Linking a pair that is linked already changes nothing, undone or not.
    types::Sequence again = p.s;
    expect_round_trip(again, ce::LinkClips{p.video, p.other_audio});
}

TEST(LinkClips, Refusals) {
    Pairs p = pairs();
    const utils::Uuid missing = utils::Uuid::v4();
    expect_refused(p.s, ce::LinkClips{missing, p.audio}, "Video clip not found: " + missing.to_string());
    expect_refused(p.s, ce::LinkClips{p.video, missing}, "Audio clip not found: " + missing.to_string());
    expect_refused(p.s, ce::LinkClips{p.title, p.audio}, "Only media clips can be linked");
    expect_refused(p.s, ce::LinkClips{p.video, p.title}, "Only media clips can be linked");
}

TEST(UnlinkClip, UnlinksBothSidesAndItsInverseLinksThemAgain) {
    Pairs p = pairs();
    ASSERT_TRUE(SequenceEditor::apply(p.s, ce::LinkClips{p.video, p.audio}));
    const auto inverse = expect_round_trip(p.s, ce::UnlinkClip{p.audio});
    EXPECT_FALSE(media_of(p.s, p.video).linked_clip_id);
    EXPECT_FALSE(media_of(p.s, p.video).is_linked);
    EXPECT_FALSE(media_of(p.s, p.audio).linked_clip_id);
    ASSERT_EQ(inverse.size(), 1u);
    const auto& link = std::get<ce::LinkClips>(inverse[0]);
    EXPECT_EQ(link.video_clip_id, p.audio);  // the roles follow the command
    EXPECT_EQ(link.audio_clip_id, p.video);
}

TEST(UnlinkClip, NothingToUnlinkSucceedsWithAnEmptyInverse) {
    Pairs p = pairs();
    for (const auto& id : {p.video, p.title}) {
        const std::string before = test::editor::json_text(p.s);
        auto r = SequenceEditor::apply(p.s, ce::UnlinkClip{id});
        ASSERT_TRUE(r) << message_of(r);
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(test::editor::json_text(p.s), before);
    }
    const utils::Uuid missing = utils::Uuid::v4();
    expect_refused(p.s, ce::UnlinkClip{missing}, "Clip not found: " + missing.to_string());
}

TEST(UnlinkClip, AOneSidedLinkLeavesTheOtherPairWhole) {
    Pairs p = pairs();
    ASSERT_TRUE(SequenceEditor::apply(p.s, ce::LinkClips{p.other_video, p.audio}));
    // The video names the audio, which is linked elsewhere.
    media_of(p.s, p.video).linked_clip_id = p.audio;
    media_of(p.s, p.video).is_linked = true;
    auto r = SequenceEditor::apply(p.s, ce::UnlinkClip{p.video});
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_FALSE(media_of(p.s, p.video).linked_clip_id);
    EXPECT_EQ(media_of(p.s, p.audio).linked_clip_id, p.other_video);
    EXPECT_EQ(media_of(p.s, p.other_video).linked_clip_id, p.audio);
    // `LinkClips` would link the audio back to the video: there is no undo.
    EXPECT_TRUE(r->empty());
}

TEST(LinkingRouting, OtherKindsAreAnInternalError) {
    types::Sequence s;
    EXPECT_EQ(message_of(dispatch_linking(s, ce::GroupClips{})), "internal: unexpected command in dispatch_linking");
}

}  // namespace
}  // namespace tavik::state::editor::planner_test
