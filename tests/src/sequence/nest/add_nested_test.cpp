// Placing a sequence as a nested clip: the checks in their order, the
// child's length from its own time zero, cycles, overlap tolerance.

#include "sequence/nest/add_nested.hpp"

#include <gtest/gtest.h>

#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::nest_clips {
namespace {

using namespace state::editor::clip_fixture;
using state::editor::clip_fixture::media;
using types::TrackType;

types::clip::NestedClip nested(int id, int track, Time in, Time out, int ref) {
    types::clip::NestedClip n;
    n.id = uid(id);
    n.track_id = uid(track);
    n.timeline_in = in;
    n.timeline_out = out;
    n.sequence_ref = uid(ref);
    return n;
}

types::Sequence seq(int id, std::vector<types::Track> tracks) {
    types::Sequence s = state::editor::clip_fixture::sequence(std::move(tracks), 30);
    s.id = uid(id);
    return s;
}

// A (id 100): V1 with a clip ending at 5 s, A1, a locked V2.
// B (id 200): one clip from 10 s to 12 s. C (id 300): empty.
types::ProjectState project() {
    types::ProjectState p;
    types::Track locked = track(12, TrackType::Video);
    locked.is_locked = true;
    p.sequences = {seq(100, {track(10, TrackType::Video, {media(1, 10, sec(0), sec(5))}), track(11, TrackType::Audio),
                             locked}),
                   seq(200, {track(20, TrackType::Video, {media(2, 20, sec(10), sec(12))})}), seq(300, {})};
    return p;
}

edit::AddNestedClip add(int ref, Time in, int track = 10, int clip = 50) {
    return edit::AddNestedClip{uid(clip), uid(track), uid(ref), in};
}

std::string refusal(const Result<std::vector<edit::EditCommand>>& r) {
    if (r) return "ok";
    const auto* e = r.error().as<error_kind::EditRejected>();
    return e ? e->reason : r.error().to_string();
}

TEST(AddNestedClip, PlacesTheChildFromItsTimeZeroAndSortsTheTrack) {
    types::ProjectState p = project();
    p.sequences[0].tracks[0].clips.push_back(media(3, 10, sec(30), sec(31)));
    auto inverse = apply_add_nested_clip(p, 0, add(200, sec(5)));
    ASSERT_TRUE(inverse) << refusal(inverse);
    ASSERT_EQ(inverse->size(), 1u);
    const auto& remove = std::get<edit::RemoveClips>((*inverse)[0]);
    EXPECT_EQ(remove.clip_ids, std::vector{uid(50)});
    EXPECT_FALSE(remove.ripple);

    const auto& clips = p.sequences[0].tracks[0].clips;
    ASSERT_EQ(clips.size(), 3u);
    const auto* n = clips[1].get_if<types::clip::NestedClip>();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->timeline_in, sec(5));
    EXPECT_EQ(n->timeline_out, sec(17));  // 12 s long: the child plays from 0
    EXPECT_EQ(n->sequence_ref, uid(200));
    EXPECT_EQ(n->opacity, (types::AnimatableValue<double>{types::Static<double>{1.0}}));
    EXPECT_FALSE(n->group_id);
}

TEST(AddNestedClip, RefusalsInOrderLeaveTheProjectAlone) {
    types::ProjectState cyclic = project();
    // B holds C, C holds A: placing B into A closes a circle.
    cyclic.sequences[1].tracks[0].clips.push_back(nested(60, 20, sec(20), sec(21), 300));
    cyclic.sequences[2].tracks = {track(30, TrackType::Video, {nested(61, 30, sec(0), sec(1), 100)})};
    // B holds A itself.
    types::ProjectState direct = project();
    direct.sequences[1].tracks[0].clips.push_back(nested(63, 20, sec(20), sec(21), 100));
    types::ProjectState locked_audio = project();
    locked_audio.sequences[0].tracks[1].is_locked = true;
    types::ProjectState captions = project();
    captions.sequences[2].tracks = {track(31, TrackType::Caption, {text(62, 31, sec(0), sec(3))})};

    const struct {
        types::ProjectState p;
        edit::AddNestedClip command;
        std::string message;
    } cases[] = {
        // Itself first, even with every other argument wrong.
        {project(), edit::AddNestedClip{uid(1), uid(404), uid(100), Time::from_rational(-1, 30)},
         "A sequence cannot contain itself"},
        {project(), add(200, Time::from_rational(-1, 30)), "Nested sequence cannot start before the timeline"},
        {project(), add(200, sec(6), 10, 2), "Nested clip id already exists"},
        {project(), add(404, sec(6)), "Sequence " + uid(404).to_string() + " was not found"},
        {project(), add(300, sec(6)), "An empty sequence cannot be placed on the timeline"},
        {cyclic, add(200, sec(6)), "Nested sequence would create a circular reference"},
        {direct, add(200, sec(6)), "Nested sequence would create a circular reference"},
        {project(), add(200, sec(6), 404), "Track " + uid(404).to_string() + " was not found"},
        {project(), add(200, sec(6), 11), "Nested sequences can only be placed on video tracks"},
        {locked_audio, add(200, sec(6), 11), "Nested sequences can only be placed on video tracks"},
        {project(), add(200, sec(6), 12), "track_locked: Cannot place a nested sequence on a locked track"},
        {project(), add(200, Time::from_rational(4998, 1000)),
         "nested_sequence_overlap: Nested sequence would overlap an existing clip"},
        // Within the millisecond tolerance, and a caption-only child has a length.
        {project(), add(200, Time::from_rational(49995, 10000)), "ok"},
        {captions, add(300, sec(0), 10, 51), "nested_sequence_overlap: Nested sequence would overlap an existing clip"},
        {captions, add(300, sec(5), 10, 51), "ok"},
        {project(), add(200, sec(0), 10, 52), "nested_sequence_overlap: Nested sequence would overlap an existing clip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        types::ProjectState p = c.p;
        const std::string before = to_json(p.sequences[0]);
        const auto r = apply_add_nested_clip(p, 0, c.command);
        EXPECT_EQ(refusal(r), c.message);
        if (!r) { EXPECT_EQ(to_json(p.sequences[0]), before); }
    }
}

TEST(AddNestedClip, ZeroStartIsAllowed) {
    types::ProjectState p = project();
    p.sequences[0].tracks[0].clips.clear();
    EXPECT_TRUE(apply_add_nested_clip(p, 0, add(200, sec(0))));
}

}  // namespace
}  // namespace tavik::commands::nest_clips
