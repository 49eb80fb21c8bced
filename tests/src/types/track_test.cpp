// Tracks against the reference table (the eight required keys, what the
// seven others read as when missing or null, the 13/14/15 written keys),
// then equality, the debug text and round trips of generated tracks.

#include <cmath>

#include "src/types/clip/timeline_fixture.hpp"

namespace tavik::types {
namespace {

using clip::testing::Gen;
using clip::testing::id_of;

TEST(Track, MatchesReferenceTable) {
    using types::testing::outcomes_of;
    EXPECT_GT(types::testing::check_table("track_cases.jsonl", {{"Track", outcomes_of<Track>()}}),
              15u);
}

TEST(Track, EqualityIsFieldByFieldInClipOrder) {
    Gen g(4106);
    const Track a = clip::testing::make_track(g, 3);
    Track b = a;
    EXPECT_EQ(a, b);
    std::swap(b.clips[0], b.clips[2]);
    EXPECT_NE(a, b);

    b = a;
    b.sync_locked = false;
    Track c = a;
    c.sync_locked.reset();
    EXPECT_NE(b, c);
    b = a;
    b.height_override = 0.0;
    c.height_override = -0.0;
    c.sync_locked = b.sync_locked;
    EXPECT_EQ(b, c);
    b.height = std::nan("");
    EXPECT_NE(b, b);
}

TEST(Track, CopiesShareNothing) {
    Gen g(2);
    const Track a = clip::testing::make_track(g, 2);
    Track b = a;
    b.clips[0].set_timeline_in(Time{77, 1});
    b.volume = Animated<double>{};
    EXPECT_NE(a.clips[0].timeline_in(), (Time{77, 1}));
    EXPECT_NE(a, b);
}

TEST(Track, DebugText) {
    Track t;
    t.id = id_of("3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e");
    t.name = "A1";
    t.track_type = TrackType::Audio;
    t.height = 60;
    t.sync_locked = false;
    EXPECT_EQ(to_debug_string(t),
              "Track { id: 3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e, name: \"A1\", track_type: Audio, "
              "clips: [], is_locked: false, is_muted: false, is_visible: true, height: 60.0, "
              "height_override: None, color: None, volume: Static { value: 1.0 }, pan: Static { "
              "value: 0.0 }, is_solo: false, automation_mode: Off, sync_locked: Some(false) }");
}

TEST(Track, GeneratedTracksRoundTrip) {
    Gen g(4107);
    for (int i = 0; i < 60; ++i) {
        clip::testing::expect_round_trip(clip::testing::make_track(g, g.pick(5)));
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace tavik::types
