// Frame grid arithmetic of cache warming: segments, sizes, capacity, the
// restore window and the heavy frames of transitions.

#include "preview/cache/warming_grid.hpp"

#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "src/commands/cache/frame_range.hpp"
#include "support/one_clip_sequence.hpp"
#include "types/transition.hpp"

namespace tavik::commands::cache {
namespace {

constexpr FrameRate k25{25, 1};

TEST(WarmingGrid, FramesOfTimesSaturateOnTheGrid) {
    const struct {
        double t;
        FrameRate rate;
        std::uint32_t frame;
    } cases[] = {
        {0.0, k25, 0},           {-0.0, k25, 0},
        {-3.0, k25, 0},          {0.04, k25, 1},  // the epsilon lifts 0.99999…
        {9.48, k25, 237},        {1.001, {30000, 1001}, 30},
        {1e12, k25, 4294967295}, {std::numeric_limits<double>::infinity(), k25, 4294967295},
        {std::numeric_limits<double>::quiet_NaN(), k25, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_of_time(c.t, c.rate), c.frame) << c.t;
}

TEST(WarmingGrid, SegmentsOfATwelveSecondSequence) {
    const double duration = duration_of(300, k25);
    EXPECT_DOUBLE_EQ(duration, 12.0);
    EXPECT_EQ(segment_count(duration), 3u);
    EXPECT_EQ(segment_grid(3, 300, k25), (std::vector<FrameRange>{{0, 125}, {125, 250}, {250, 300}}));

    EXPECT_EQ(segment_count(0), 0u);
    EXPECT_EQ(segment_count(std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(segment_count(10.0), 2u);
    EXPECT_EQ(segment_count(10.01), 3u);
    // A zero rate puts every segment at frame 0, one frame wide.
    EXPECT_EQ(segment_grid(2, 10, {0, 1}), (std::vector<FrameRange>{{0, 1}, {0, 10}}));
}

TEST(WarmingGrid, FrameSizeAndCapacityKeepTheReserve) {
    EXPECT_EQ(frame_size_estimate(1920, 1080), 8294484u);
    EXPECT_EQ(frame_size_estimate(0, 0), 84u);
    EXPECT_EQ(frame_size_estimate(4294967295u, 4294967295u), std::numeric_limits<std::uint64_t>::max());

    constexpr std::uint64_t GiB = 1073741824ull;
    const std::uint64_t size = frame_size_estimate(1920, 1080);
    const struct {
        std::uint64_t available, used, budget;
        std::uint32_t frames;
        std::uint64_t capacity;
    } cases[] = {
        {3 * GiB, 0, 20 * GiB, 300, 0},               // under the reserve: nothing
        {5 * GiB, 0, 20 * GiB, 1000, GiB / size},     // one GiB above it
        {3 * GiB, 2 * GiB, 20 * GiB, 1000, GiB / size},  // reuses what the cache holds
        {100 * GiB, 0, 6 * GiB, 1000, 2 * GiB / size},   // the budget caps it
        {100 * GiB, 0, 100 * GiB, 10, 10},               // at most the frame count
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max(), 7, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(warming_capacity(c.available, c.used, c.budget, size, c.frames), c.capacity)
            << c.available << " " << c.used << " " << c.budget;
    }
}

TEST(WarmingGrid, RestoreWindowStartsAtTheRequestedFrame) {
    Frames from100 = range(100, 16383);
    const Frames head = range(0, 99);
    from100.insert(from100.end(), head.begin(), head.end());
    EXPECT_EQ(restore_window(100, 20000), from100);

    Frames beyond = {19999};
    const Frames rest = range(3616, 19998);
    beyond.insert(beyond.end(), rest.begin(), rest.end());
    EXPECT_EQ(restore_window(4000000000u, 20000), beyond);

    Frames whole = range(120, 299);
    const Frames start = range(0, 119);
    whole.insert(whole.end(), start.begin(), start.end());
    EXPECT_EQ(restore_window(120, 300), whole);
    EXPECT_TRUE(restore_window(5, 0).empty());
}

types::Transition transition(types::TransitionAlign align, types::Time duration) {
    types::Transition t;
    t.alignment = align;
    t.duration = duration;
    return t;
}

TEST(WarmingGrid, TransitionFramesLieInsideTheirWindows) {
    auto sequence = test::one_clip_sequence({.width = 64, .height = 36, .fps = 25, .start = 5, .length = 5});
    auto& clip = *sequence.tracks.at(0).clips.at(0).get_if<types::clip::Clip>();
    clip.transition_out = transition(types::TransitionAlign::Center, {1, 1});  // cut at 10 s
    const Frames heavy = transition_frames(sequence, k25, 500);
    const Frames window = range(238, 262);
    EXPECT_EQ(std::set<std::uint32_t>(heavy.begin(), heavy.end()),
              std::set<std::uint32_t>(window.begin(), window.end()));

    const struct {
        types::TransitionAlign align;
        bool at_in;
        std::uint32_t first, last;
    } cases[] = {
        {types::TransitionAlign::Start, true, 125, 137},  // [5, 5.5)
        {types::TransitionAlign::End, true, 113, 124},    // [4.5, 5)
        {types::TransitionAlign::End, false, 238, 249},   // [9.5, 10)
    };
    for (const auto& c : cases) {
        clip.transition_out.reset();
        clip.transition_in.reset();
        (c.at_in ? clip.transition_in : clip.transition_out) = transition(c.align, {1, 2});
        const Frames got = transition_frames(sequence, k25, 500);
        const std::set<std::uint32_t> frames(got.begin(), got.end());
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(*frames.begin(), c.first);
        EXPECT_EQ(*frames.rbegin(), c.last);
        EXPECT_EQ(frames.size(), c.last - c.first + 1);
    }

    // Disabled clips, zero-length transitions and non-video tracks give nothing.
    clip.transition_in = transition(types::TransitionAlign::Start, {0, 1});
    clip.transition_out = transition(types::TransitionAlign::Center, {1, 1});
    clip.is_enabled = false;
    EXPECT_TRUE(transition_frames(sequence, k25, 500).empty());
    clip.is_enabled = true;
    sequence.tracks[0].track_type = types::TrackType::Audio;
    EXPECT_TRUE(transition_frames(sequence, k25, 500).empty());
    sequence.tracks[0].track_type = types::TrackType::Video;
    // Frames past the end are left out.
    const Frames clipped = transition_frames(sequence, k25, 250);
    for (const auto f : clipped) EXPECT_LT(f, 250u);
}

}  // namespace
}  // namespace tavik::commands::cache
