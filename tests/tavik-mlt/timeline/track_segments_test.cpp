#include "tavik-mlt/src/timeline/track_segments.hpp"

#include <gtest/gtest.h>

#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using testing::media_clip;
using track_segments::ClipRange;

TrackSpec clips(std::uint32_t count) {
    TrackSpec track;
    for (std::uint32_t i = 0; i < count; ++i) track.clips.push_back(media_clip(i * 2, 2));
    return track;
}

TEST(TrackSegments, LongTracksSplitOutsideTransitions) {
    using Ranges = std::vector<ClipRange>;
    // Short tracks stay one playlist.
    EXPECT_EQ(track_segments::split(clips(4), 4), Ranges{});
    EXPECT_EQ(track_segments::split(clips(0), 4), Ranges{});
    EXPECT_EQ(track_segments::split(clips(9), 4), (Ranges{{0, 4}, {4, 8}, {8, 9}}));
    EXPECT_EQ(track_segments::split(clips(5), 4), (Ranges{{0, 4}, {4, 5}}));

    // A transition at an edge keeps both of its clips together.
    TrackSpec mixed = clips(9);
    mixed.transitions = {{3, 1, std::uint8_t{1}, std::nullopt}, {4, 1, std::nullopt, TransitionAudioMode::LinearMix}};
    EXPECT_EQ(track_segments::split(mixed, 4), (Ranges{{0, 6}, {6, 9}}));
    // Every edge mixed: nowhere to cut.
    TrackSpec chained = clips(6);
    for (std::uint64_t e = 0; e < 5; ++e) chained.transitions.push_back({e, 1, std::uint8_t{1}, std::nullopt});
    EXPECT_EQ(track_segments::split(chained, 2), (Ranges{{0, 6}}));

    // An adjustment clip reads its position from the outermost playlist: it
    // is a segment alone, unless a transition ties it to a neighbour.
    TrackSpec adjusted = clips(9);
    adjusted.clips[7].source = clip_source::Adjustment{};
    EXPECT_EQ(track_segments::split(adjusted, 4), (Ranges{{0, 4}, {4, 7}, {7, 8}, {8, 9}}));
    EXPECT_TRUE(track_segments::adjustment_alone(adjusted, {7, 8}));
    EXPECT_FALSE(track_segments::adjustment_alone(adjusted, {4, 7}));
    adjusted.transitions = {{6, 1, std::uint8_t{1}, std::nullopt}};
    EXPECT_EQ(track_segments::split(adjusted, 4), Ranges{});
}

}  // namespace
}  // namespace tavik::mlt::timeline
