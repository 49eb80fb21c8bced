#include "state/editor/replace_ops.hpp"

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"

namespace tavik::state::editor::planner_test {
namespace {

namespace ce = commands::edit;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::TrackType;

TEST(ReplaceClipMedia, KeepsPlaceAndLengthAndTheUndoRestoresTheOldSource) {
    SequenceBuilder b(25);
    const auto v1 = b.track(TrackType::Video);
    const auto clip = b.media(v1, sec(20), sec(24), sec(10));
    types::Sequence s = b.build();
    const utils::Uuid old_media = media_of(s, clip).media_ref;
    const utils::Uuid new_media = utils::Uuid::v4();

    const auto inverse = expect_round_trip(s, ce::ReplaceClipMedia{clip, new_media, sec(3)});
    const auto& m = media_of(s, clip);
    EXPECT_EQ(m.media_ref, new_media);
    EXPECT_EQ(m.source_in, sec(3));
    EXPECT_EQ(m.source_out, sec(7));
    EXPECT_EQ(m.timeline_in, sec(20));
    EXPECT_EQ(m.timeline_out, sec(24));
    ASSERT_FALSE(inverse.empty());
    const auto& back = std::get<ce::ReplaceClipMedia>(inverse[0]);
    EXPECT_EQ(back.media_ref, old_media);
    EXPECT_EQ(back.source_in, sec(10));
}

TEST(ReplaceClipMedia, ClearsTheSpeedRampPointsOfTheOldMedia) {
    SequenceBuilder b(25);
    const auto v1 = b.track(TrackType::Video);
    const auto clip = b.media(v1, sec(0), sec(4));
    b.media_record(clip)->source_speed_points = std::vector<types::Keyframe<double>>{{sec(0), 1.0, {}}, {sec(4), 1.0, {}}};
    types::Sequence s = b.build();
    ASSERT_TRUE(SequenceEditor::apply(s, ce::ReplaceClipMedia{clip, utils::Uuid::v4(), sec(1)}));
    EXPECT_FALSE(media_of(s, clip).source_speed_points);
}

TEST(ReplaceClipMedia, Refusals) {
    SequenceBuilder b(25);
    const auto v1 = b.track(TrackType::Video);
    const auto title = b.text(v1, sec(0), sec(1));
    types::Sequence s = b.build();
    const utils::Uuid missing = utils::Uuid::v4();
    expect_refused(s, ce::ReplaceClipMedia{missing, utils::Uuid::v4(), sec(0)}, "Clip not found: " + missing.to_string());
    expect_refused(s, ce::ReplaceClipMedia{title, utils::Uuid::v4(), sec(0)}, "Replace is only supported on media clips");
    EXPECT_EQ(message_of(dispatch_replace(s, ce::LinkClips{})), "dispatch_replace received a non-replace command");
}

}  // namespace
}  // namespace tavik::state::editor::planner_test
