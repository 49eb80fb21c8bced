#include "tavik-mlt/src/timeline/source_timing.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;
using namespace source_timing;

TEST(SourceTiming, ResourcesNameTheRateAndRefuseZeroBytes) {
    EXPECT_EQ(timewarp_resource("/m/a b:c?.mov", 2).value(), "2:avformat-novalidate:/m/a b:c?.mov");
    EXPECT_EQ(timewarp_resource("/a.mov", -1.5).value(), "-1.5:avformat-novalidate:/a.mov");
    EXPECT_EQ(timewarp_resource("/a.mov", 0.5).value(), "0.5:avformat-novalidate:/a.mov");
    EXPECT_EQ(media_resource("/a.mov").value(), "avformat-novalidate:/a.mov");
    const std::filesystem::path bad(std::string("/a\0b", 4));
    EXPECT_TRUE(path_cstring(bad).error().is<mlt_error_kind::InvalidPath>());
}

TEST(SourceTiming, RetimingNotions) {
    ClipSpec clip = media_clip(0, 10);
    clip.playback_rate = -1;
    EXPECT_TRUE(retimed(clip));
    EXPECT_FALSE(speed_changed(clip));
    clip.playback_rate = 1 + 1e-17;
    EXPECT_FALSE(retimed(clip));
    clip.playback_rate = 0;
    EXPECT_FALSE(retimed(clip));
    EXPECT_TRUE(time_remapped(clip));
    clip.playback_rate = 2;
    clip.speed_curve = curve({{0, 2, 0}});
    EXPECT_FALSE(retimed(clip));
    EXPECT_FALSE(speed_changed(clip));
    EXPECT_TRUE(time_remapped(clip));
}

TEST(SourceTiming, HeldSpeedCurveGivesBreakpointsOnly) {
    ClipSpec clip = media_clip(0, 40);
    clip.playback_rate = 1;
    clip.source_frame_offset = 0.5;
    clip.speed_curve = curve({{10, 2, 0}});
    const auto points = timeremap_time_curve(clip, 25);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].frame, 0u);
    EXPECT_DOUBLE_EQ(points[0].value, 0.02);
    EXPECT_EQ(points[1].frame, 10u);
    EXPECT_DOUBLE_EQ(points[1].value, 10.5 / 25);
    EXPECT_EQ(points[2].frame, 40u);
    EXPECT_DOUBLE_EQ(points[2].value, (10.5 + 60) / 25);
}

TEST(SourceTiming, LinearSpeedCurveGivesEveryOutputFrame) {
    ClipSpec clip = media_clip(0, 4);
    clip.playback_rate = 0;
    clip.speed_curve = curve({{0, 1, 1}, {4, 3, 1}});
    const auto points = timeremap_time_curve(clip, 1);
    ASSERT_EQ(points.size(), 5u);
    // Rates 1, 1.5, 2, 2.5 at frames 0..3.
    const double expected[] = {0, 1, 2.5, 4.5, 7};
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].frame, i);
        EXPECT_DOUBLE_EQ(points[i].value, expected[i]);
        EXPECT_EQ(points[i].interpolation, 1);
    }
    // Without a curve a rate of 0 holds the first source frame.
    clip.speed_curve.reset();
    const auto still = timeremap_time_curve(clip, 25);
    ASSERT_EQ(still.size(), 2u);
    EXPECT_EQ(still[1].frame, 4u);
    EXPECT_DOUBLE_EQ(still[1].value, 0);
}

}  // namespace
}  // namespace tavik::mlt::timeline
