#include "mlt_engine/proxy_plan.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::proxy {
namespace {

using P = types::ProxyProfile;

types::MediaItem video(std::uint32_t width, std::uint32_t height, double fps, double duration, bool audio = true,
                       double aspect = 1.0) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = "/media/clip \"one\".mov";
    item.file_name = "clip \"one\".mov";
    item.media_info.width = width;
    item.media_info.height = height;
    item.media_info.fps = fps;
    item.media_info.duration = duration;
    item.media_info.pixel_aspect_ratio = aspect;
    item.media_info.has_audio = audio;
    item.media_info.sample_rate = audio ? 48000 : 0;
    item.media_info.channels = audio ? 2 : 0;
    item.media_info.codec_video = "h264";
    return item;
}

TEST(ProxyPlan, FastProfilesRunAt24AndQualityKeepsTheSourceRate) {
    const types::MediaItem item = video(1920, 1080, 30000.0 / 1001.0, 10.0);
    const struct {
        P profile;
        std::uint32_t num, den, length;
    } cases[] = {
        {P::Performance, 24, 1, 240},
        {P::Balanced, 24, 1, 240},
        {P::Quality, 30000, 1001, 300},
    };
    for (const auto& c : cases) {
        auto plan = MltProxyPlan::build_with_dimensions(item, c.profile, 960, 540);
        ASSERT_TRUE(plan) << plan.error().to_string();
        const auto& profile = plan->spec.profile;
        EXPECT_EQ(profile.frame_rate_num, c.num);
        EXPECT_EQ(profile.frame_rate_den, c.den);
        EXPECT_EQ(plan->spec.explicit_duration, c.length);
        ASSERT_EQ(plan->spec.tracks.size(), 1u);
        ASSERT_EQ(plan->spec.tracks[0].clips.size(), 1u);
        EXPECT_EQ(plan->spec.tracks[0].clips[0].duration, c.length);
        EXPECT_EQ(profile.width, 960u);
        EXPECT_EQ(profile.height, 540u);
        EXPECT_EQ(profile.sample_aspect_num, 1u);
        EXPECT_EQ(profile.sample_aspect_den, 1u);
        EXPECT_EQ(profile.display_aspect_num, 16u);
        EXPECT_EQ(profile.display_aspect_den, 9u);
    }
}

TEST(ProxyPlan, LengthAndAspectEdges) {
    // Zero duration still renders one frame.
    auto zero = MltProxyPlan::build_with_dimensions(video(1920, 1080, 25, 0), P::Balanced, 480, 270);
    ASSERT_TRUE(zero) << zero.error().to_string();
    EXPECT_EQ(zero->spec.explicit_duration, 1u);
    // Ten hours at 60 fps fits; past the MLT frame range it does not.
    auto long_plan = MltProxyPlan::build_with_dimensions(video(1920, 1080, 60, 36000), P::Quality, 960, 540);
    ASSERT_TRUE(long_plan) << long_plan.error().to_string();
    EXPECT_EQ(long_plan->spec.explicit_duration, 2160000u);

    const struct {
        std::uint32_t width, height, num, den;
    } aspects[] = {{960, 540, 16, 9}, {240, 134, 120, 67}, {640, 0, 640, 1}};
    for (const auto& a : aspects) {
        auto plan = MltProxyPlan::build_with_dimensions(video(1920, 1080, 25, 2), P::Performance, a.width, a.height);
        ASSERT_TRUE(plan) << a.width << "x" << a.height << ": " << plan.error().to_string();
        EXPECT_EQ(plan->spec.profile.display_aspect_num, a.num) << a.width << "x" << a.height;
        EXPECT_EQ(plan->spec.profile.display_aspect_den, a.den) << a.width << "x" << a.height;
    }
}

TEST(ProxyPlan, FailuresNameTheFileInQuotes) {
    auto sizeless = MltProxyPlan::build_with_dimensions(video(0, 0, 25, 2, true), P::Balanced, 2, 2);
    types::MediaItem offline = video(1920, 1080, 25, 2);
    offline.is_offline = true;
    offline.file_path = "/nowhere/clip \"one\".mov";
    const struct {
        std::expected<MltProxyPlan, MltProxyPlanError> plan;
        std::string message;
    } cases[] = {
        // One frame a second fits the source's range; at 24 a second it does not.
        {MltProxyPlan::build_with_dimensions(video(1920, 1080, 1, 1e8), P::Balanced, 480, 270),
         "proxy duration for \"clip \\\"one\\\".mov\" exceeds the MLT frame range"},
        {MltProxyPlan::build_with_dimensions(offline, P::Balanced, 480, 270),
         "source media \"clip \\\"one\\\".mov\" is offline"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.plan);
        EXPECT_EQ(c.plan.error().to_string(), c.message);
    }
    // A source without a picture fails before it reaches a plan of its own.
    ASSERT_FALSE(sizeless);
}

TEST(ProxyPlan, EncoderSettingsPerProfile) {
    const auto balanced = proxy_export_options(P::Balanced, true);
    EXPECT_EQ(balanced.container, "mp4");
    EXPECT_EQ(balanced.video_codec, "libx264");
    EXPECT_EQ(balanced.video_bitrate, "3000k");
    EXPECT_EQ(balanced.video_profile, "high");
    EXPECT_EQ(balanced.pixel_format, "yuv420p");
    EXPECT_EQ(balanced.color_range, "tv");
    EXPECT_TRUE(balanced.constant_bit_rate);
    EXPECT_TRUE(balanced.faststart);
    EXPECT_EQ(balanced.consumer_properties.at("g"), "12");
    EXPECT_EQ(balanced.consumer_properties.at("minrate"), "3000k");
    EXPECT_EQ(balanced.consumer_properties.at("maxrate"), "3000k");
    EXPECT_EQ(balanced.consumer_properties.at("bufsize"), "3000k");
    EXPECT_EQ(balanced.audio_codec, "aac");
    EXPECT_EQ(balanced.audio_bitrate, "128k");
    EXPECT_EQ(balanced.threads, 2);
    EXPECT_EQ(balanced.timeout, std::chrono::seconds(3600));
    EXPECT_EQ(balanced.metadata.at("comment"), "Tavik MLT Proxy v4");
    EXPECT_EQ(proxy_export_options(P::Performance, true).video_bitrate, "1500k");

    const auto quality = proxy_export_options(P::Quality, true);
    EXPECT_EQ(quality.container, "avi");
    EXPECT_EQ(quality.video_codec, "mjpeg");
    EXPECT_EQ(quality.pixel_format, "yuvj422p");
    EXPECT_EQ(quality.color_range, "pc");
    EXPECT_EQ(quality.qscale, 5);
    EXPECT_EQ(quality.video_bitrate, std::nullopt);
    EXPECT_FALSE(quality.constant_bit_rate);
    EXPECT_EQ(quality.audio_codec, "pcm_s16le");
    EXPECT_EQ(quality.metadata.at("comment"), "Tavik MLT Optimized Media v3 (MJPEG/AVI Intra)");

    for (P profile : {P::Performance, P::Balanced, P::Quality}) {
        const auto silent = proxy_export_options(profile, false);
        EXPECT_EQ(silent.audio_codec, std::nullopt);
        EXPECT_EQ(silent.audio_bitrate, std::nullopt);
        EXPECT_EQ(silent.color_primaries, 1);
        EXPECT_EQ(silent.color_transfer, 1);
    }
}

TEST(ProxyPlan, SquarePixelsWithinAThousandth) {
    const struct {
        double aspect;
        bool square;
    } cases[] = {{1.0, true}, {1.0005, true}, {1.333, false}, {0.9, false}};
    for (const auto& c : cases) {
        auto plan = MltProxyPlan::build_with_dimensions(video(1440, 1080, 25, 2, true, c.aspect), P::Balanced, 480,
                                                        270);
        ASSERT_TRUE(plan) << c.aspect;
        EXPECT_EQ(plan->square_pixels, c.square) << c.aspect;
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::proxy
