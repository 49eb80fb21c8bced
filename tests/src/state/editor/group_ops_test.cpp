#include "state/editor/group_ops.hpp"

#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "src/state/editor/planner_test_support.hpp"

namespace tavik::state::editor::planner_test {
namespace {

namespace ce = commands::edit;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::TrackType;

struct Clips {
    types::Sequence s;
    utils::Uuid a, b, c, title, old_group;
};

// a, b, c media clips and a title; a and b in one group.
Clips clips() {
    SequenceBuilder b(25);
    Clips f;
    const auto v1 = b.track(TrackType::Video);
    const auto v2 = b.track(TrackType::Video);
    f.a = b.media(v1, sec(0), sec(1));
    f.b = b.media(v1, sec(1), sec(2));
    f.c = b.media(v1, sec(2), sec(3));
    f.title = b.text(v2, sec(0), sec(1));
    f.old_group = b.group({f.a, f.b});
    f.s = b.build();
    return f;
}

TEST(GroupClips, GivesEveryClipTheGroupAndUngroupingUndoesIt) {
    Clips f = clips();
    const utils::Uuid group = utils::Uuid::v4();
    const auto inverse = expect_round_trip(f.s, ce::GroupClips{{f.c, f.title}, group});
    EXPECT_EQ(clip_of(f.s, f.c).group_id(), group);
    EXPECT_EQ(clip_of(f.s, f.title).group_id(), group);
    ASSERT_EQ(inverse.size(), 1u);
    EXPECT_EQ(std::get<ce::UngroupClips>(inverse[0]).group_id, group);
}

TEST(GroupClips, WithoutAnIdMakesARandomOne) {
    Clips f = clips();
    auto r = SequenceEditor::apply(f.s, ce::GroupClips{{f.c, f.title}, std::nullopt});
    ASSERT_TRUE(r) << message_of(r);
    const auto group = clip_of(f.s, f.c).group_id();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->version(), 4);
    EXPECT_EQ(std::get<ce::UngroupClips>(r->front()).group_id, *group);
}

TEST(GroupClips, ClipsMoveOutOfTheirOldGroupAndTheUndoPutsThemBack) {
    Clips f = clips();
    const utils::Uuid group = utils::Uuid::v4();
    types::Sequence s = f.s;
    const auto inverse = expect_round_trip(s, ce::GroupClips{{f.b, f.c}, group});
    EXPECT_EQ(clip_of(s, f.b).group_id(), group);
    EXPECT_EQ(clip_of(s, f.a).group_id(), f.old_group);
    // The old group is given back whole; `a` alone is named twice.
    ASSERT_EQ(inverse.size(), 2u);
    const auto& regroup = std::get<ce::GroupClips>(inverse[1]);
    EXPECT_EQ(regroup.group_id, f.old_group);
    EXPECT_EQ(regroup.clip_ids, (std::vector{f.a, f.b}));

    // Ungrouping the old group now finds only the clip left in it.
    auto r = SequenceEditor::apply(s, ce::UngroupClips{f.old_group});
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(std::get<ce::GroupClips>(r->front()).clip_ids, (std::vector{f.a, f.a}));
    EXPECT_FALSE(clip_of(s, f.a).group_id());
    EXPECT_EQ(clip_of(s, f.b).group_id(), group);
}

TEST(GroupClips, ReusingAGroupIdKeepsItsOtherMembersForTheUndo) {
    Clips f = clips();
    expect_round_trip(f.s, ce::GroupClips{{f.c, f.title}, f.old_group});
    EXPECT_EQ(clip_of(f.s, f.a).group_id(), f.old_group);
    EXPECT_EQ(clip_of(f.s, f.c).group_id(), f.old_group);
}

TEST(GroupClips, Refusals) {
    Clips f = clips();
    const utils::Uuid missing = utils::Uuid::v4();
    expect_refused(f.s, ce::GroupClips{{f.c}, std::nullopt}, "Grouping requires at least 2 clips");
    expect_refused(f.s, ce::GroupClips{{}, std::nullopt}, "Grouping requires at least 2 clips");
    // The first clip's group is unchanged when the second id is unknown.
    expect_refused(f.s, ce::GroupClips{{f.a, missing}, utils::Uuid::v4()}, "Clip not found: " + missing.to_string());
}

TEST(UngroupClips, ClearsTheGroupInTrackOrderAndRegroupsOnUndo) {
    Clips f = clips();
    const auto inverse = expect_round_trip(f.s, ce::UngroupClips{f.old_group});
    EXPECT_FALSE(clip_of(f.s, f.a).group_id());
    EXPECT_FALSE(clip_of(f.s, f.b).group_id());
    ASSERT_EQ(inverse.size(), 1u);
    EXPECT_EQ(std::get<ce::GroupClips>(inverse[0]).clip_ids, (std::vector{f.a, f.b}));
    EXPECT_EQ(std::get<ce::GroupClips>(inverse[0]).group_id, f.old_group);

    const utils::Uuid missing = utils::Uuid::v4();
    expect_refused(f.s, ce::UngroupClips{missing}, "No clips found with group_id: " + missing.to_string());
}

TEST(GroupingRouting, OtherKindsAreAnInternalError) {
    types::Sequence s;
    EXPECT_EQ(message_of(dispatch_grouping(s, ce::LinkClips{})), "internal: unexpected command in dispatch_grouping");
}

}  // namespace
}  // namespace tavik::state::editor::planner_test
