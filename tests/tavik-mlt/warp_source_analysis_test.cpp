#include "tavik-mlt/warp_source_analysis.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt {
namespace {

WarpStabilizerAnalysisSource valid_source() {
    WarpStabilizerAnalysisSource s;
    s.source_path = "/media/a.mov";
    s.method = WarpStabilizerMethod::Translation;
    s.source_width = s.sequence_width = 1920;
    s.source_height = s.sequence_height = 1080;
    s.fps_num = 30;
    s.fps_den = 1;
    s.clip_duration = 100;
    s.effect_start = 10;
    s.effect_duration = 90;
    s.smoothness = 50;
    return s;
}

std::string input_error(const std::string& reason) { return "invalid Dozu Zivedideru analysis input: " + reason; }

TEST(WarpSourceAnalysis, TheAnalysisSizeKeepsTheLongerEdgeWithin960) {
    const struct {
        std::uint32_t w, h, aw, ah;
    } sizes[] = {{1920, 1080, 960, 540}, {3840, 2160, 960, 540}, {640, 360, 640, 360}, {1080, 1920, 540, 960}};
    for (const auto& s : sizes) {
        EXPECT_EQ(*warp_analysis_size(s.w, s.h), (WarpAnalysisSize{s.aw, s.ah})) << s.w << "x" << s.h;
    }
    EXPECT_EQ(warp_analysis_size(2000, 60).error().message(),
              input_error("bounded analysis geometry leaves an edge smaller than 33 pixels"));
    auto thin = valid_source();
    thin.sequence_width = 2000;
    thin.sequence_height = 30;
    EXPECT_EQ(warp_analysis_timeline(thin).error().message(), input_error("display dimensions must be within 33..=i32::MAX"));
}

TEST(WarpSourceAnalysis, ValidationRefusesEachBadInputInOrder) {
    const struct {
        std::function<void(WarpStabilizerAnalysisSource&)> change;
        const char* reason;
    } cases[] = {
        {[](auto& s) { s.source_width = 0; }, "storage dimensions must be within 1..=i32::MAX"},
        {[](auto& s) { s.display_rotation_degrees = 45; }, "display rotation must be 0, 90, 180, or 270 degrees"},
        {[](auto& s) { s.fps_den = 0; }, "frame rate numerator and denominator must be positive"},
        {[](auto& s) { s.effect_duration = 0; }, "clip and effect durations must be positive"},
        {[](auto& s) { s.effect_start = 0xFFFFFFF0u; }, "effect frame range overflows"},
        {[](auto& s) { s.effect_start = 11; }, "effect range exceeds the source clip duration"},
        {[](auto& s) { s.playback_rate = 20.5; }, "playback rate must be finite and within -20..=20"},
        {[](auto& s) { s.playback_rate = NAN; }, "playback rate must be finite and within -20..=20"},
        {[](auto& s) { s.smoothness = 101; }, "smoothness must be within 0..=100"},
    };
    for (const auto& c : cases) {
        auto s = valid_source();
        c.change(s);
        EXPECT_EQ(validate_warp_source(s).error().message(), input_error(c.reason));
    }
    // The range may end exactly at the clip's end; rates of ±20 are allowed.
    auto edge = valid_source();
    edge.playback_rate = -20;
    EXPECT_TRUE(validate_warp_source(edge));
    edge.playback_rate = 20;
    EXPECT_TRUE(validate_warp_source(edge));
}

TEST(WarpSourceAnalysis, TheTimelineRendersTheClipAloneAtTheAnalysisSize) {
    auto s = valid_source();
    s.source_in = 12;
    s.playback_points = std::vector<timeline::AutomationPoint>{{0, 1.0, 1}, {50, 2.0, 0}};
    auto spec = warp_analysis_timeline(s);
    ASSERT_TRUE(spec) << spec.error().message();
    EXPECT_EQ(spec->profile.width, 960u);
    EXPECT_EQ(spec->profile.height, 540u);
    EXPECT_EQ(spec->profile.display_aspect_num, 960u);
    EXPECT_EQ(spec->explicit_duration, 100u);
    ASSERT_EQ(spec->tracks.size(), 1u);
    ASSERT_EQ(spec->tracks[0].clips.size(), 1u);
    const auto& clip = spec->tracks[0].clips[0];
    EXPECT_TRUE(clip.source.is<timeline::clip_source::MediaFile>());
    EXPECT_EQ(clip.source_in, 12u);
    EXPECT_EQ(clip.duration, 100u);
    ASSERT_TRUE(clip.speed_curve);
    EXPECT_EQ(clip.speed_curve->points.size(), 2u);
    EXPECT_TRUE(clip.video_filters.empty());
    EXPECT_TRUE(spec->validate());

    // A portrait clip on a portrait sequence: the source keeps the stored
    // landscape size, which the orientation filter asks its producer for.
    s.display_rotation_degrees = 90;
    s.sequence_width = 1080;
    s.sequence_height = 1920;
    const auto rotated = warp_analysis_timeline(s);
    ASSERT_TRUE(rotated);
    const auto* oriented = rotated->tracks[0].clips[0].source.as<timeline::clip_source::OrientedMedia>();
    ASSERT_NE(oriented, nullptr);
    EXPECT_EQ(oriented->rotation_degrees, 90);
    EXPECT_EQ(oriented->source_width, 1920);
    EXPECT_EQ(oriented->source_height, 1080);
    EXPECT_EQ(rotated->profile.width, 540u);
    EXPECT_EQ(rotated->profile.height, 960u);
}

TEST(WarpSourceAnalysis, LumaUsesTheRoundedRec709Weights) {
    timeline::BgraFrame frame;
    frame.width = 4;
    frame.height = 1;
    frame.stride = 20;  // padded rows are read through the stride
    frame.bytes.buffer() = {255, 255, 255, 0, 0, 0, 255, 255, 0, 255, 0, 9, 255, 0, 0, 7, 1, 2, 3, 4};
    const auto luma = bgra_to_luma(frame, {4, 1});
    ASSERT_TRUE(luma) << luma.error().message();
    EXPECT_EQ(*luma, (std::vector<std::uint8_t>{255, 54, 182, 19}));

    EXPECT_EQ(bgra_to_luma(frame, {5, 1}).error().message(),
              input_error("decoded analysis frame dimensions changed unexpectedly"));
    frame.stride = 12;
    EXPECT_EQ(bgra_to_luma(frame, {4, 1}).error().message(),
              input_error("decoded analysis frame has an invalid BGRA layout"));
}

}  // namespace
}  // namespace tavik::mlt
