#include "state/editor/sequence_ops.hpp"

#include <gtest/gtest.h>

#include "src/state/editor/support/sequence_builder.hpp"

namespace tavik::state::editor {
namespace {

using test::editor::sec;
using test::editor::SequenceBuilder;
using types::Time;

TEST(ValidateNoOverlap, OneMillisecondSlackAtEitherEnd) {
    SequenceBuilder b;
    const auto v = b.track();
    const auto first = b.media(v, sec(1), sec(2));
    b.media(v, sec(3), sec(4));
    const auto& clips = b.sequence().tracks[0].clips;
    struct Case {
        const char* name;
        Time start, end;
        bool fits;
    };
    const Case cases[] = {
        {"in the gap", sec(2), sec(3), true},
        {"touching both neighbours", sec(2), sec(3), true},
        {"0.9 ms into the first", sec(1.9991), sec(3), true},
        {"0.9 ms into the second", sec(2), sec(3.0009), true},
        {"1.1 ms into the first", sec(1.9989), sec(3), false},
        {"1.1 ms into the second", sec(2), sec(3.0011), false},
        {"covering the first", sec(0), sec(2.5), false},
        {"inside the first", sec(1.2), sec(1.8), false},
        {"before everything", sec(0), sec(1), true},
        {"after everything", sec(4), sec(9), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate_no_overlap(clips, c.start, c.end, std::nullopt), c.fits);
    }
    // The clip being changed does not collide with itself.
    EXPECT_FALSE(validate_no_overlap(clips, sec(1.5), sec(2.5), std::nullopt));
    EXPECT_TRUE(validate_no_overlap(clips, sec(1.5), sec(2.5), first));
}

TEST(ConformRange, SnapsBothEndsAndKeepsAtLeastOneFrame) {
    struct Case {
        const char* name;
        Time start, end;
        double fps;
        Time expected_start, expected_end;
    };
    const Case cases[] = {
        {"plain", sec(1.01), sec(2.03), 25, sec(1), sec(2.04)},
        {"collapses to one frame", sec(1.000), sec(1.010), 25, sec(1), sec(1.04)},
        {"23.976", sec(1.01), sec(1.02), 23.976, Time::from_frames(24, 23.976), Time::from_frames(25, 23.976)},
        // An inverted or empty range given as such is not widened.
        {"empty", sec(2), sec(2), 25, sec(2), sec(2)},
        {"inverted", sec(3), sec(2), 25, sec(3), sec(2)},
        {"negative start", sec(-0.01), sec(0.01), 25, Time{}, sec(0.04)},
        {"on the grid already", Time::from_frames(7, 29.97), Time::from_frames(9, 29.97), 29.97,
         Time::from_frames(7, 29.97), Time::from_frames(9, 29.97)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [s, e] = conform_range(c.start, c.end, c.fps);
        EXPECT_EQ(s, c.expected_start);
        EXPECT_EQ(e, c.expected_end);
    }
}

TEST(SortClips, StableByStart) {
    SequenceBuilder b;
    const auto v = b.track();
    auto& clips = b.track_of(v).clips;
    const auto a = b.media(v, sec(2), sec(3));
    const auto c = b.media(v, sec(0), sec(1));
    // Equal starts keep the order they had.
    types::clip::Clip same = *b.media_record(a);
    same.id = utils::Uuid::v4();
    clips.emplace_back(same);
    sort_clips(clips);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0].id(), c);
    EXPECT_EQ(clips[1].id(), a);
    EXPECT_EQ(clips[2].id(), same.id);
}

}  // namespace
}  // namespace tavik::state::editor
