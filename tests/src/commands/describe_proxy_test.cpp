// The describe proxy's render plan: output sizes for the sizing cases,
// frame counts and ranges at one frame a second, and the encoder settings.
// Rendering it lives in describe_proxy_real_runtime_test.cpp.

#include "commands/describe_proxy.hpp"

#include <gtest/gtest.h>

#include "types/media.hpp"

namespace tavik::commands::describe_proxy {
namespace {

types::MediaItem video(std::uint32_t width, std::uint32_t height, double aspect = 1.0, double duration = 4.0) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = "/media/clip.mov";
    item.file_name = "clip.mov";
    item.media_info.width = width;
    item.media_info.height = height;
    item.media_info.pixel_aspect_ratio = aspect;
    item.media_info.fps = 25;
    item.media_info.duration = duration;
    item.media_info.codec_video = "h264";
    return item;
}

TEST(DescribeProxyPlan, SizesFitTheEdgeWithoutEnlarging) {
    struct Case {
        std::uint32_t width, height;
        double aspect;
        std::uint32_t out_width, out_height, display_num, display_den;
    };
    const Case cases[] = {
        {1920, 1080, 1.0, 512, 288, 16, 9},
        {720, 480, 0.9, 512, 378, 256, 189},  // displayed 648 wide
        {1080, 1920, 1.0, 288, 512, 9, 16},
        {300, 200, 1.0, 300, 200, 3, 2},
        {1, 1, 1.0, 2, 2, 1, 1},
        {301, 201, 1.0, 300, 200, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto plan = mlt_proxy_plan(video(c.width, c.height, c.aspect), kDescribeRequest);
        ASSERT_TRUE(plan) << plan.error().to_string();
        const auto& profile = plan->spec.profile;
        EXPECT_EQ(profile.width, c.out_width);
        EXPECT_EQ(profile.height, c.out_height);
        EXPECT_EQ(profile.display_aspect_num, c.display_num);
        EXPECT_EQ(profile.display_aspect_den, c.display_den);
        EXPECT_EQ(profile.sample_aspect_num, 1u);
        EXPECT_EQ(profile.sample_aspect_den, 1u);
    }
}

TEST(DescribeProxyPlan, OneFrameASecondOverTheWholeFileOrARange) {
    struct Case {
        double duration;
        std::optional<std::pair<double, double>> range;
        std::uint32_t frame_duration_ms;
        std::uint32_t start, frames, rate_num, rate_den;
    };
    const Case cases[] = {
        {10.2, std::nullopt, 1000, 0, 11, 1, 1},
        {0.0, std::nullopt, 1000, 0, 1, 1, 1},
        {3.0, std::nullopt, 1000, 0, 3, 1, 1},
        {10.0, std::pair{2.5, 5.0}, 1000, 3, 3, 1, 1},  // halves round away from zero
        {10.0, std::pair{1.0, 4.0}, 500, 2, 6, 2, 1},
        {10.0, std::pair{4.0, 4.0}, 1000, 4, 1, 1, 1},
        {6.0, std::nullopt, 1500, 0, 4, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        ProxyPlanRequest request = kDescribeRequest;
        request.range = c.range;
        request.frame_duration_ms = c.frame_duration_ms;
        const auto plan = mlt_proxy_plan(video(1280, 720, 1.0, c.duration), request);
        ASSERT_TRUE(plan) << plan.error().to_string();
        EXPECT_EQ(plan->spec.explicit_duration, c.frames);
        EXPECT_EQ(plan->spec.profile.frame_rate_num, c.rate_num);
        EXPECT_EQ(plan->spec.profile.frame_rate_den, c.rate_den);
        const auto& clip = plan->spec.tracks.front().clips.front();
        EXPECT_EQ(clip.source_in, c.start);
        EXPECT_EQ(clip.duration, c.frames);
    }
}

TEST(DescribeProxyPlan, EncoderSettingsAndRefusals) {
    auto with_audio = video(1920, 1080);
    with_audio.media_info.has_audio = true;
    with_audio.media_info.codec_audio = "aac";
    with_audio.media_info.channels = 2;
    with_audio.media_info.sample_rate = 48000;
    const auto plan = mlt_proxy_plan(with_audio, kDescribeRequest);
    ASSERT_TRUE(plan) << plan.error().to_string();
    const auto& o = plan->options;
    EXPECT_EQ(o.container, "mp4");
    EXPECT_EQ(o.video_codec, "libx264");
    EXPECT_EQ(o.pixel_format, "yuv420p");
    EXPECT_EQ(o.crf, 35);
    EXPECT_EQ(o.qscale, std::nullopt);
    EXPECT_TRUE(o.faststart);
    EXPECT_EQ(o.timeout, std::chrono::seconds(7200));
    EXPECT_EQ(o.audio_codec, "aac");
    EXPECT_EQ(o.audio_bitrate, "64k");
    EXPECT_EQ(o.audio_channels, 1u);

    ProxyPlanRequest silent = kDescribeRequest;
    silent.audio = false;
    EXPECT_EQ(mlt_proxy_plan(with_audio, silent)->options.audio_codec, std::nullopt);
    EXPECT_EQ(mlt_proxy_plan(video(64, 36), kDescribeRequest)->options.audio_codec, std::nullopt);

    EXPECT_EQ(crf_for_quality(100), 0);
    EXPECT_EQ(crf_for_quality(1), 51);
    EXPECT_EQ(crf_for_quality(0), 51);

    types::MediaItem song;
    song.id = utils::Uuid::v4();
    song.file_path = "/media/song.wav";
    song.file_name = "song.wav";
    song.media_info.duration = 3;
    song.media_info.has_audio = true;
    song.media_info.codec_audio = "pcm_s16le";
    song.media_info.channels = 2;
    song.media_info.sample_rate = 48000;
    EXPECT_EQ(mlt_proxy_plan(song, kDescribeRequest).error(),
              TavikError::edit_rejected("media \"song.wav\" has no video stream"));

    auto offline = video(64, 36);
    offline.is_offline = true;
    const auto refused = mlt_proxy_plan(offline, kDescribeRequest);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Playback error: MLT describe source plan failed: source media \"clip.mov\" is offline");
}

}  // namespace
}  // namespace tavik::commands::describe_proxy
