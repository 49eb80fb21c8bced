// The video-to-video render plans at their range boundaries, the segment
// layout of a split, the size of a still and the private folder's sweep.
// Rendering on the real runtime: v2v_real_runtime_test.cpp.

#include "generation/v2v_mlt.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_dir.hpp"

namespace tavik::commands::v2v_mlt {
namespace {

namespace fs = std::filesystem;
const double kNan = std::numeric_limits<double>::quiet_NaN();

types::MediaItem source(double fps, double duration, bool audio = false, std::uint32_t width = 1280) {
    types::MediaItem item;
    item.file_path = "/media/a \"b\".mov";
    item.file_name = "a \"b\".mov";
    item.media_info.fps = fps;
    item.media_info.duration = duration;
    item.media_info.width = width;
    item.media_info.height = width == 0 ? 0 : 720;
    item.media_info.pixel_aspect_ratio = 1.0;
    item.media_info.has_audio = audio;
    item.media_info.sample_rate = audio ? 48000 : 0;
    item.media_info.codec_video = "h264";
    return item;
}

// "num/den in..out length" of a plan, or its error's text.
std::string shown(const std::expected<MltV2vPlan, MltV2vPlanError>& plan) {
    if (!plan) return plan.error().to_string();
    const auto& p = plan->spec.profile;
    const auto range = plan->options.frame_range.value_or(std::pair{0u, 0u});
    return std::to_string(p.frame_rate_num) + "/" + std::to_string(p.frame_rate_den) + " " +
           std::to_string(range.first) + ".." + std::to_string(range.second) + " of " +
           std::to_string(plan->spec.explicit_duration.value_or(0));
}

TEST(V2vPlan, RangeBoundaries) {
    struct Case {
        const char* what;
        types::MediaItem item;
        double start, end;
        const char* input;  // MltV2vPlan::build
        const char* trim;   // MltV2vPlan::build_trim
    };
    const std::string range_error = "invalid V2V source range ";
    const Case cases[] = {
        {"29.97 fps is re-timed to 30 for the input only", source(29.97, 10), 0, 5, "30/1 0..150 of 300",
         "30000/1001 0..150 of 300"},
        {"an end within a microsecond of the source's end", source(24, 10), 2, 10.0000005, "24/1 48..240 of 240",
         "24/1 48..240 of 240"},
        {"an end past the source is clamped by the trim only", source(24, 10), 2, 10.01,
         "invalid V2V source range 2..10.01: range ends after the source", "24/1 48..240 of 240"},
        {"a range shorter than a frame still gives one", source(24, 10), 1.0, 1.01, "24/1 24..25 of 240",
         "24/1 24..25 of 240"},
        {"an in-point that rounds onto the end", source(24, 10), 9.99, 10,
         "invalid V2V source range 9.99..10: range resolves to zero MLT frames",
         "invalid V2V source range 9.99..10: range resolves to zero MLT frames"},
        {"reversed", source(24, 10), 3, 2, "invalid V2V source range 3..2: range must be non-negative and non-empty",
         "invalid V2V source range 3..2: range must be non-negative and non-empty"},
        {"negative start", source(24, 10), -1, 2,
         "invalid V2V source range -1..2: range must be non-negative and non-empty",
         "invalid V2V source range -1..2: range must be non-negative and non-empty"},
        {"negative zero is zero", source(24, 10), -0.0, 2, "24/1 0..48 of 240", "24/1 0..48 of 240"},
        {"NaN start", source(24, 10), kNan, 2, "invalid V2V source range NaN..2: range must be finite",
         "invalid V2V source range NaN..2: range must be finite"},
        // The trim takes the duration in place of a NaN end.
        {"NaN end", source(24, 10), 1, kNan, "invalid V2V source range 1..NaN: range must be finite",
         "24/1 24..240 of 240"},
        {"unmeasurable duration", source(24, 0), 0, 2,
         "invalid V2V source range 0..2: source duration is not measurable",
         "invalid V2V source range 0..0: range must be non-negative and non-empty"},
        {"no picture comes first", source(24, 10, true, 0), kNan, -4,
         "V2V source \"a \\\"b\\\".mov\" has no video stream", "V2V source \"a \\\"b\\\".mov\" has no video stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(MltV2vPlan::build(c.item, c.start, c.end)), c.input);
        EXPECT_EQ(shown(MltV2vPlan::build_trim(c.item, c.start, c.end)), c.trim);
    }

    auto offline = source(24, 10);
    offline.is_offline = true;
    EXPECT_EQ(shown(MltV2vPlan::build(offline, 0, 2)), "source media \"a \\\"b\\\".mov\" is offline");
    EXPECT_EQ(plan_rejected(MltV2vPlan::build(offline, 0, 2).error()).to_json().dump(),
              R"({"code":"EditRejected","details":"source media \"a \\\"b\\\".mov\" is offline"})");
}

TEST(V2vPlan, TheInputIsVideoOnlyAndEveryClipTakesTheNewLength) {
    const auto plan = MltV2vPlan::build(source(29.97, 10, true), 1, 3);
    ASSERT_TRUE(plan) << plan.error().to_string();
    EXPECT_FALSE(plan->options.audio_codec);
    EXPECT_FALSE(plan->options.audio_bitrate);
    EXPECT_EQ(plan->options.metadata.at("comment"), "Tavik MLT V2V input");
    for (const auto& track : plan->spec.tracks) {
        for (const auto& clip : track.clips) EXPECT_EQ(clip.duration, 300u);
    }

    const auto with_sound = MltV2vPlan::build_trim(source(25, 4, true), 0, 2);
    ASSERT_TRUE(with_sound);
    EXPECT_EQ(with_sound->options.audio_codec, "aac");
    EXPECT_EQ(with_sound->options.audio_bitrate, "192k");
    EXPECT_EQ(with_sound->options.metadata.at("comment"), "Tavik Trim Video");
    const auto silent = MltV2vPlan::build_trim(source(25, 4, false), 0, 2);
    ASSERT_TRUE(silent);
    EXPECT_FALSE(silent->options.audio_codec);
}

TEST(V2vPlan, H264RangeOptionsHoldTwelveMegabitsOnLibx264) {
    const auto o = h264_range_options(3, 90, std::nullopt, "note");
    EXPECT_EQ(o.container, "mp4");
    EXPECT_EQ(o.video_codec, "libx264");
    EXPECT_EQ(o.video_bitrate, "12000k");
    // A constant rate: the rate buffer holds one second at the same rate.
    EXPECT_EQ(o.consumer_properties.at("minrate"), "12000k");
    EXPECT_EQ(o.consumer_properties.at("maxrate"), "12000k");
    EXPECT_EQ(o.consumer_properties.at("bufsize"), "12000k");
    EXPECT_EQ(o.pixel_format, "yuv420p");
    EXPECT_EQ(o.color_range, "tv");
    EXPECT_EQ(o.video_profile, "high");
    EXPECT_EQ(o.color_primaries, 1);
    EXPECT_EQ(o.color_transfer, 1);
    EXPECT_TRUE(o.faststart);
    EXPECT_EQ(o.frame_range, (std::pair{3u, 90u}));
    EXPECT_EQ(o.timeout, std::chrono::seconds(1800));
    EXPECT_EQ(o.metadata.at("comment"), "note");
}

TEST(V2vSplit, BoundariesCoverTheSourceWithSegmentsOfAtLeastThreeSeconds) {
    using Segments = std::vector<std::pair<double, double>>;
    struct Case {
        double duration, segment, overlap;
        Segments expected;
    };
    const Case cases[] = {
        {20, 10, 1, {{0, 10}, {9, 18}, {17, 20}}},
        {12, 10, 0, {{0, 9}, {9, 12}}},
        {9, 10, 2, {{0, 9}}},
        {10, 5, 0, {{0, 10}}},
        {10.5, 5, 0, {{0, 4.5}, {4.5, 7.5}, {7.5, 10.5}}},
    };
    for (const Case& c : cases) {
        const auto got = compute_boundaries(c.duration, c.segment, c.overlap);
        ASSERT_TRUE(got) << c.duration;
        EXPECT_EQ(*got, c.expected) << c.duration << " " << c.segment << " " << c.overlap;
    }
    for (double d = 3; d < 200; d += 0.7) {
        for (const double overlap : {0.0, 0.5, 2.0}) {
            const auto got = compute_boundaries(d, 5, overlap);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->front().first, 0);
            EXPECT_EQ(got->back().second, d);
            for (std::size_t i = 0; i < got->size(); ++i) {
                EXPECT_GE((*got)[i].second - (*got)[i].first, 3 - 1e-9) << d << " #" << i;
                if (i > 0) {
                    EXPECT_NEAR((*got)[i].first, (*got)[i - 1].second - overlap, 1e-9);
                }
            }
        }
    }

    const std::string invalid = R"({"code":"EditRejected","details":"invalid V2V segmentation parameters"})";
    for (const auto& [d, s, o] : std::vector<std::tuple<double, double, double>>{
             {2.9, 5, 0}, {kNan, 5, 0}, {20, 2.5, 0}, {20, 11, 0}, {20, 5, 5}, {20, 5, -1}, {20, 5, kNan}}) {
        const auto got = compute_boundaries(d, s, o);
        ASSERT_FALSE(got) << d << " " << s << " " << o;
        EXPECT_EQ(got.error().to_json().dump(), invalid);
    }
    const auto huge = compute_boundaries(30001, 3, 0);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().to_json().dump(),
              R"({"code":"EditRejected","details":"V2V split exceeds the 10000-segment limit"})");
    EXPECT_TRUE(compute_boundaries(30000, 3, 0));
}

TEST(V2vFrameDimensions, ChecksTheTimeThenFitsMode1IntoItsBox) {
    auto item = source(30, 10);
    item.media_info.width = 3840;
    item.media_info.height = 2160;
    struct Case {
        std::uint32_t mode, max_side;
        double t;
        std::string expected;
    };
    const Case cases[] = {
        {0, 0, 10, "3840x2160"},  // the duration itself is inside
        {0, 0, -0.0, "3840x2160"},
        {1, 1024, 5, "1024x576"},
        {1, 2048, 5, "2048x1152"},
        {1, 2049, 5, "invalid V2V frame size"},
        {1, 0, 5, "invalid V2V frame size"},
        {0, 0, -0.5, "V2V frame time -0.5 is outside source duration 10"},
        {0, 0, 10.25, "V2V frame time 10.25 is outside source duration 10"},
        {1, 1024, kNan, "V2V frame time NaN is outside source duration 10"},
    };
    for (const Case& c : cases) {
        const auto got = v2v_frame_dimensions(item, c.mode, c.max_side, c.t);
        const std::string text = got ? std::to_string(got->first) + "x" + std::to_string(got->second)
                                     : got.error().as<error_kind::EditRejected>()->reason;
        EXPECT_EQ(text, c.expected) << c.mode << " " << c.max_side << " " << c.t;
    }
    // Pixels twice as wide as tall are widened, never enlarged past the box.
    item.media_info.width = 960;
    item.media_info.height = 1080;
    item.media_info.pixel_aspect_ratio = 2;
    const auto wide = v2v_frame_dimensions(item, 1, 1024, 1);
    ASSERT_TRUE(wide);
    EXPECT_EQ(*wide, (std::pair{1024u, 576u}));
    const auto none = v2v_frame_dimensions(source(30, 10, true, 0), 0, 0, 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().as<error_kind::EditRejected>()->reason,
              "V2V source \"a \\\"b\\\".mov\" has no video stream");
}

TEST(V2vFolder, LivesInThePrivateCacheAndSweepsOnlyOldEntries) {
    const auto root = v2v_temp_root();
    ASSERT_TRUE(root) << root.error().to_string();
    const char* cache = std::getenv("XDG_CACHE_HOME");
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(root->parent_path().parent_path(), fs::path(cache));
    EXPECT_EQ(fs::status(*root).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto stills = still_temp_dir();
    ASSERT_TRUE(stills);
    EXPECT_EQ(*stills, *root / "stills");
    const auto one = new_session_dir();
    const auto two = new_session_dir();
    ASSERT_TRUE(one && two);
    EXPECT_NE(*one, *two);
    EXPECT_EQ(one->parent_path(), *root);

    test::ScratchDir dir{"v2v-sweep"};
    const fs::path at = dir.path();
    fs::create_directories(at / "old-session");
    std::ofstream(at / "old-session" / "range.mp4") << "x";
    fs::create_directories(at / "new-session");
    fs::create_directories(at / "stills");
    std::ofstream(at / "stills" / "old.png") << "x";
    std::ofstream(at / "stills" / "new.png") << "x";
    const auto now = fs::file_time_type::clock::now();
    const auto old = now - std::chrono::hours(24 * 4);
    fs::last_write_time(at / "old-session", old);
    fs::last_write_time(at / "stills" / "old.png", old);
    fs::last_write_time(at / "stills", old);  // the folder itself is kept
    sweep_stale_entries(at, now - std::chrono::hours(24 * 3));
    EXPECT_FALSE(fs::exists(at / "old-session"));
    EXPECT_TRUE(fs::exists(at / "new-session"));
    EXPECT_FALSE(fs::exists(at / "stills" / "old.png"));
    EXPECT_TRUE(fs::exists(at / "stills" / "new.png"));
}

}  // namespace
}  // namespace tavik::commands::v2v_mlt
