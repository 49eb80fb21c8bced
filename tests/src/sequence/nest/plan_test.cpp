// Nesting plans: child tracks and their cleaned clips, receiving tracks,
// derived ids, the refusals in their order, and applying a plan.

#include "sequence/nest/plan.hpp"

#include <gtest/gtest.h>

#include "sequence/nest/clip_clone.hpp"
#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::nest_clips::plan {
namespace {

using namespace state::editor::clip_fixture;
using state::editor::clip_fixture::media;
using types::TrackType;

const utils::Uuid kChild = uid(500);

std::string refusal(const Result<NestResult>& r) {
    if (r) return "ok";
    const auto* e = r.error().as<error_kind::EditRejected>();
    return e ? e->reason : r.error().to_string();
}

types::Transition transition(int n) {
    types::Transition t;
    t.id = uid(n);
    return t;
}

// V1: 1 [10,15) 2 [15,20) 3 [20,25); V2: 4 [0,30) ; A1: 5 [10,20) linked to 1.
types::Sequence parent() {
    types::clip::Clip c1 = media(1, 10, sec(10), sec(15));
    c1.transition_in = transition(81);
    c1.transition_out = transition(82);
    c1.linked_clip_id = uid(5);
    c1.is_linked = true;
    types::clip::Clip c2 = media(2, 10, sec(15), sec(20));
    c2.transition_in = transition(82);
    c2.transition_out = transition(83);
    types::clip::Clip c3 = media(3, 10, sec(20), sec(25));
    c3.transition_in = transition(83);
    c3.transition_out = transition(84);
    types::clip::Clip c5 = media(5, 12, sec(10), sec(20));
    c5.linked_clip_id = uid(1);
    c5.is_linked = true;
    types::Sequence s = state::editor::clip_fixture::sequence({track(10, TrackType::Video, {c1, c2, c3}), track(11, TrackType::Video, {}),
                                  track(12, TrackType::Audio, {c5})});
    s.tracks[0].name = "V1";
    s.tracks[1].name = "V2";
    s.tracks[2].name = "A1";
    s.width = 1280;
    s.height = 720;
    return s;
}

TEST(NestPlan, VideoAndAudioSelectionGivesTwoGroupedNestedClips) {
    const types::Sequence s = parent();
    auto plan = build_nested_sequence_with_id(s, {uid(2), uid(5), uid(1)}, "  Inner  ", kChild);
    ASSERT_TRUE(plan) << refusal(plan);

    EXPECT_EQ(plan->sequence.name, "Inner");
    EXPECT_EQ(plan->sequence.id, kChild);
    EXPECT_EQ(plan->sequence.width, 1280u);
    EXPECT_EQ(plan->sequence.version, 0u);
    ASSERT_EQ(plan->sequence.tracks.size(), 2u);
    const types::Track& v = plan->sequence.tracks[0];
    EXPECT_EQ(v.id, derived_id(kChild, uid(10)));
    EXPECT_EQ(v.name, "V1");
    ASSERT_EQ(v.clips.size(), 2u);
    const auto& k1 = *v.clips[0].get_if<types::clip::Clip>();
    const auto& k2 = *v.clips[1].get_if<types::clip::Clip>();
    // Shifted to the child's time zero.
    EXPECT_EQ(k1.timeline_in, sec(0));
    EXPECT_EQ(k2.timeline_out, sec(10));
    EXPECT_EQ(k1.track_id, v.id);
    // Transitions survive only between selected neighbours.
    EXPECT_FALSE(k1.transition_in);
    EXPECT_EQ(k1.transition_out, transition(82));
    EXPECT_EQ(k2.transition_in, transition(82));
    EXPECT_FALSE(k2.transition_out);
    // Both partners nested: the link stays.
    EXPECT_EQ(k1.linked_clip_id, uid(5));

    ASSERT_EQ(plan->nested_clips.size(), 2u);
    const utils::Uuid group = utils::Uuid::v5(kChild, "nested-output-group");
    EXPECT_EQ(plan->nested_clips[0].track_id, uid(10));  // the video track first
    EXPECT_EQ(plan->nested_clips[1].track_id, uid(12));
    for (const auto& n : plan->nested_clips) {
        EXPECT_EQ(n.group_id, group);
        EXPECT_EQ(n.sequence_ref, kChild);
        EXPECT_EQ(n.timeline_in, sec(10));
        EXPECT_EQ(n.timeline_out, sec(20));
        EXPECT_EQ(n.opacity, (types::AnimatableValue<double>{types::Static<double>{1.0}}));
        EXPECT_EQ(n.id, derived_id(kChild, n.track_id));
    }
    EXPECT_EQ(plan->nested_clip_ids, (std::vector{plan->nested_clips[0].id, plan->nested_clips[1].id}));
    EXPECT_EQ(plan->removals, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 0}, {0, 1}, {0, 0}}));

    // Deterministic for the same id.
    auto again = build_nested_sequence_with_id(s, {uid(2), uid(5), uid(1)}, "  Inner  ", kChild);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sequence, plan->sequence);
    EXPECT_EQ(again->nested_clips, plan->nested_clips);

    types::Sequence applied = s;
    apply_nest_result(applied, *plan);
    ASSERT_EQ(applied.tracks[0].clips.size(), 2u);
    EXPECT_EQ(applied.tracks[0].clips[0].id(), plan->nested_clip_ids[0]);  // sorted before clip 3
    EXPECT_EQ(applied.tracks[0].clips[1].id(), uid(3));
    ASSERT_EQ(applied.tracks[2].clips.size(), 1u);
    EXPECT_EQ(applied.tracks[2].clips[0].id(), plan->nested_clip_ids[1]);
}

TEST(NestPlan, PartialSelectionsDropLinksTransitionsAndIncompleteGroups) {
    types::Sequence s = parent();
    for (int i = 0; i < 3; ++i) {
        s.tracks[0].clips[i].visit([](auto& r) { r.group_id = uid(70); });
    }
    // Two of three grouped clips, the audio partner of clip 1 left behind.
    auto plan = build_nested_sequence_with_id(s, {uid(1), uid(2)}, "N", kChild);
    ASSERT_TRUE(plan) << refusal(plan);
    ASSERT_EQ(plan->nested_clips.size(), 1u);
    EXPECT_FALSE(plan->nested_clips[0].group_id);
    const auto& k1 = *plan->sequence.tracks[0].clips[0].get_if<types::clip::Clip>();
    EXPECT_FALSE(k1.linked_clip_id);
    EXPECT_FALSE(k1.is_linked);
    EXPECT_FALSE(k1.group_id);
    // All three: the group survives inside the child; the outer transitions go.
    auto whole = build_nested_sequence_with_id(s, {uid(1), uid(2), uid(3)}, "N", kChild);
    ASSERT_TRUE(whole) << refusal(whole);
    const auto& clips = whole->sequence.tracks[0].clips;
    for (const auto& c : clips) EXPECT_EQ(c.group_id(), uid(70));
    EXPECT_FALSE(clips[0].get_if<types::clip::Clip>()->transition_in);
    EXPECT_EQ(clips[1].get_if<types::clip::Clip>()->transition_in, transition(82));
    EXPECT_EQ(clips[1].get_if<types::clip::Clip>()->transition_out, transition(83));
    EXPECT_FALSE(clips[2].get_if<types::clip::Clip>()->transition_out);
}

TEST(NestPlan, OnlyAudioGivesOneUngroupedClip) {
    auto plan = build_nested_sequence_with_id(parent(), {uid(5)}, "N", kChild);
    ASSERT_TRUE(plan) << refusal(plan);
    ASSERT_EQ(plan->nested_clips.size(), 1u);
    EXPECT_EQ(plan->nested_clips[0].track_id, uid(12));
    EXPECT_FALSE(plan->nested_clips[0].group_id);
}

TEST(NestPlan, TwoVideoTracksReceiveOnTheFirst) {
    types::Sequence s = parent();
    // Clip 2 ends where the range starts: touching is no overlap.
    s.tracks[1].clips.push_back(media(6, 11, sec(21), sec(24)));
    auto plan = build_nested_sequence_with_id(s, {uid(6), uid(3)}, "N", kChild);
    ASSERT_TRUE(plan) << refusal(plan);
    ASSERT_EQ(plan->nested_clips.size(), 1u);
    EXPECT_EQ(plan->nested_clips[0].track_id, uid(10));
    EXPECT_EQ(plan->nested_clips[0].timeline_in, sec(20));
    EXPECT_EQ(plan->nested_clips[0].timeline_out, sec(25));
    EXPECT_EQ(plan->sequence.tracks.size(), 2u);
}

TEST(NestPlan, RefusalsInOrder) {
    types::Sequence locked = parent();
    locked.tracks[2].is_locked = true;
    // Range [10,15) of clip 1 on V1; clip 2 starts exactly at the end (touching).
    const struct {
        types::Sequence s;
        std::vector<utils::Uuid> ids;
        std::string name;
        std::string message;
    } cases[] = {
        {parent(), {uid(1), uid(1)}, "   ", "Nested sequence name cannot be empty"},
        {parent(), {uid(1), uid(1)}, "N", "NestClips contains duplicate clip IDs"},
        {parent(), {uid(1), uid(404)}, "N", "Clip not found: " + uid(404).to_string()},
        {locked, {uid(5)}, "N", "track_locked: Cannot nest clips on locked track A1"},
        {parent(), {uid(1), uid(3)}, "N", "nest_overlap: Nested clip would overlap an unselected clip on track V1"},
        {parent(), {uid(1)}, "N", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(refusal(build_nested_sequence_with_id(c.s, c.ids, c.name, kChild)), c.message);
    }
}

TEST(NestPlan, OverlapIsExactNotToTheMillisecond) {
    types::Sequence s = parent();
    // An unselected clip on V1 ending one 1/30 s frame inside the selection.
    s.tracks[0].clips.insert(s.tracks[0].clips.begin(), media(7, 10, sec(5), Time::from_rational(301, 30)));
    EXPECT_EQ(refusal(build_nested_sequence_with_id(s, {uid(1)}, "N", kChild)),
              "nest_overlap: Nested clip would overlap an unselected clip on track V1");
    s.tracks[0].clips[0].set_timeline_out(sec(10));
    EXPECT_EQ(refusal(build_nested_sequence_with_id(s, {uid(1)}, "N", kChild)), "ok");
}

TEST(SelectionRange, ComparesExactly) {
    // 10^18 + 1 and 10^18 seconds are the same double; the later-listed clip
    // still starts earlier.
    const Time late = Time::from_rational(1000000000000000001, 1);
    const Time early = Time::from_rational(1000000000000000000, 1);
    const Time end = Time::from_rational(2000000000000000000, 1);
    ASSERT_EQ(late.to_seconds(), early.to_seconds());
    types::Sequence s = state::editor::clip_fixture::sequence({track(10, TrackType::Video, {media(1, 10, late, end), media(2, 10, early, end)})});
    const auto [start, stop] = selection_range(s, {SelectedTrack{0, {0, 1}}});
    EXPECT_EQ(start, early);
    EXPECT_EQ(stop, end);
    EXPECT_GT(compare_exact(late, early), 0);
}

}  // namespace
}  // namespace tavik::commands::nest_clips::plan
