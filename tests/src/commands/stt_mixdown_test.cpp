#include "commands/stt_mixdown.hpp"

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::stt_mixdown {
namespace {

namespace tl = taviklang::resolve::timeline;
using taviklang::ast::AnimatableValue;
using taviklang::ast::KeyframeTrack;
using taviklang::ast::Time;

constexpr const char* kEmpty = "the timeline is empty — place a clip before generating captions";

tl::RenderSegment segment(const std::string& id, const std::string& path, double in, double out) {
    tl::RenderSegment s;
    s.id = id;
    s.path = path;
    s.source_channels = 2;
    s.timeline_in = Time::from_secs_f64(in);
    s.timeline_out = Time::from_secs_f64(out);
    s.source_in = Time::from_secs_f64(1.0);
    s.source_out = Time::from_secs_f64(1.0 + out - in);
    return s;
}

TEST(SttMixdownParts, KeepsOnlyHeardSegmentsInTimelineOrder) {
    test::ScratchDir scratch("mixdown-parts");
    const std::string file = (scratch.path() / "a.wav").string();
    std::ofstream(file) << "x";

    auto muted = segment("muted", file, 0, 1);
    muted.audio.mute = true;
    auto silent = segment("silent", file, 0, 1);
    silent.audio.volume = AnimatableValue<double>::fixed(0.0);
    auto no_channels = segment("video only", file, 0, 1);
    no_channels.source_channels = 0;
    auto missing = segment("missing", (scratch.path() / "gone.wav").string(), 0, 1);
    auto empty = segment("empty", file, 2, 2);
    auto keyframed = segment("keyframed", file, 5, 6);
    keyframed.audio.volume = AnimatableValue<double>::animated(KeyframeTrack<double>{});
    auto quiet = segment("quiet", file, 3, 4);
    quiet.audio.volume = AnimatableValue<double>::fixed(0.5);
    quiet.reverse = true;
    auto substitute = segment("substitute", (scratch.path() / "gone.wav").string(), 3, 3.5);
    substitute.alternate_path = file;

    tl::Timeline timeline;
    timeline.groups.push_back({});
    timeline.groups[0].layers.push_back({});
    timeline.groups[0].layers[0].segments = {muted, silent, keyframed, no_channels, quiet};
    timeline.groups[0].layers.push_back({});
    timeline.groups[0].layers[1].segments = {missing, empty, substitute};

    const auto parts = collect_audible_parts(timeline);
    ASSERT_EQ(parts.size(), 3u);
    // Equal starts keep the flattening order.
    EXPECT_DOUBLE_EQ(parts[0].timeline_start, 3.0);
    EXPECT_DOUBLE_EQ(parts[0].gain, 0.5);
    EXPECT_TRUE(parts[0].reverse);
    EXPECT_DOUBLE_EQ(parts[1].timeline_start, 3.0);
    EXPECT_DOUBLE_EQ(parts[1].timeline_duration, 0.5);
    EXPECT_EQ(parts[1].path, file);
    EXPECT_DOUBLE_EQ(parts[2].timeline_start, 5.0);
    EXPECT_DOUBLE_EQ(parts[2].gain, 1.0);
    EXPECT_DOUBLE_EQ(parts[2].source_start, 1.0);
    EXPECT_DOUBLE_EQ(parts[2].source_duration, 1.0);

    EXPECT_TRUE(any_part_overlaps(parts, 3.9, 10));
    EXPECT_FALSE(any_part_overlaps(parts, 4.0, 5.0));  // a gap between clips
    EXPECT_FALSE(any_part_overlaps({}, 0, 10));
}

TEST(SttMixdownParts, RangeAndFramesOfARequest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> start, end;
        double duration;
        std::optional<std::pair<double, double>> range;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 12.0, std::pair{0.0, 12.0}},
        {-5.0, 50.0, 12.0, std::pair{0.0, 12.0}},
        {nan, nan, 12.0, std::pair{0.0, 12.0}},
        {2.0, 4.0, 12.0, std::pair{2.0, 4.0}},
        {10.0, 5.0, 12.0, std::nullopt},
        {std::nullopt, std::nullopt, 0.0, std::nullopt},  // no clips
        {20.0, std::nullopt, 12.0, std::nullopt},         // after the end
    };
    for (const auto& c : cases) {
        auto got = mixdown_range(c.start, c.end, c.duration);
        ASSERT_EQ(got.has_value(), c.range.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.range);
        } else {
            EXPECT_EQ(got.error(), TavikError::edit_rejected(kEmpty));
        }
    }

    EXPECT_EQ(*mixdown_frames(1.01, 1.02, 30, 1, 300), (std::pair<std::uint32_t, std::uint32_t>{30, 31}));
    EXPECT_EQ(*mixdown_frames(0.0, 0.001, 30000, 1001, 300), (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
    EXPECT_EQ(*mixdown_frames(0.0, 20.0, 30, 1, 300), (std::pair<std::uint32_t, std::uint32_t>{0, 300}));
    for (auto bad : {mixdown_frames(0.0, 1.0, 30, 1, std::nullopt), mixdown_frames(10.0, 11.0, 30, 1, 300)}) {
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), TavikError::edit_rejected("the requested caption range resolves to no timeline frames"));
    }
}

}  // namespace
}  // namespace tavik::commands::stt_mixdown
