// The fitted video's render plan: profile sizes, the frozen last frame that
// carries a short clip to the minimum duration, and the encoding settings.

#include "ai_studio/reference_fit_plan.hpp"

#include <gtest/gtest.h>

#include "types/media.hpp"

namespace tavik::commands::reference_fit {
namespace {

namespace tl = mlt::timeline;

types::MediaItem video(std::uint32_t width, std::uint32_t height, double aspect = 1.0, double duration = 10,
                       bool audio = true) {
    types::MediaItem item;
    item.file_path = "/media/clip.mov";
    item.file_name = "clip.mov";
    item.media_info.fps = 30;
    item.media_info.duration = duration;
    item.media_info.width = width;
    item.media_info.height = height;
    item.media_info.pixel_aspect_ratio = aspect;
    item.media_info.has_audio = audio;
    item.media_info.sample_rate = audio ? 48000 : 0;
    item.media_info.codec_video = "h264";
    return item;
}

TEST(ReferenceFitPlan, ProfileSizes) {
    struct Case {
        const char* what;
        types::MediaItem item;
        std::uint32_t width, height, dar_num, dar_den;
    };
    const Case cases[] = {
        {"UHD", video(3840, 2160), 1920, 1080, 16, 9},
        {"anamorphic 4/3 pixels", video(1440, 1080, 4.0 / 3.0), 1920, 1080, 16, 9},
        {"portrait", video(1080, 1920), 1080, 1920, 9, 16},
        {"odd sides round down to even", video(101, 51), 100, 50, 2, 1},
    };
    for (const Case& c : cases) {
        auto plan = build_mlt_fit_plan(c.item, 2000000, false, 1.8);
        ASSERT_TRUE(plan) << c.what << ": " << plan.error().to_string();
        const auto& p = plan->first.profile;
        EXPECT_EQ(p.width, c.width) << c.what;
        EXPECT_EQ(p.height, c.height) << c.what;
        EXPECT_EQ(p.sample_aspect_num, 1u) << c.what;
        EXPECT_EQ(p.sample_aspect_den, 1u) << c.what;
        EXPECT_EQ(p.display_aspect_num, c.dar_num) << c.what;
        EXPECT_EQ(p.display_aspect_den, c.dar_den) << c.what;
        EXPECT_TRUE(plan->first.validate()) << c.what;
    }
    auto bad_aspect = build_mlt_fit_plan(video(640, 480, -1), 2000000, false, 1.8);
    ASSERT_FALSE(bad_aspect);
    EXPECT_EQ(bad_aspect.error().to_string(),
              TavikError::internal("MLT reference-fit plan failed: source media \"clip.mov\" has invalid metadata: "
                                   "pixel aspect ratio must be finite and positive")
                  .to_string());
    auto blind = build_mlt_fit_plan(video(0, 0), 2000000, false, 1.8);
    ASSERT_FALSE(blind);
    EXPECT_EQ(blind.error().to_string(), TavikError::io("fit_reference_media: video has no picture").to_string());
}

TEST(ReferenceFitPlan, ShortClipHoldsItsLastFrame) {
    auto plan = build_mlt_fit_plan(video(640, 360, 1, 1.0), 1000000, true, 1.8);
    ASSERT_TRUE(plan) << plan.error().to_string();
    const tl::TimelineSpec& spec = plan->first;
    EXPECT_EQ(spec.explicit_duration, 54u);
    ASSERT_EQ(spec.tracks.size(), 2u);
    const tl::TrackSpec& hold = spec.tracks[1];
    EXPECT_EQ(hold.kind, tl::TrackKind::VideoOnly);
    ASSERT_EQ(hold.clips.size(), 1u);
    const tl::ClipSpec& clip = hold.clips[0];
    EXPECT_EQ(clip.timeline_start, 30u);
    EXPECT_EQ(clip.source_in, 29u);
    EXPECT_EQ(clip.duration, 24u);
    EXPECT_EQ(clip.playback_rate, 0.0);
    EXPECT_FALSE(clip.speed_curve);
    EXPECT_EQ(clip.source, spec.tracks[0].clips[0].source);
    ASSERT_TRUE(spec.validate()) << spec.validate().error().message();

    auto unextended = build_mlt_fit_plan(video(640, 360, 1, 1.0), 1000000, false, 1.8);
    ASSERT_TRUE(unextended);
    EXPECT_EQ(unextended->first.tracks.size(), 1u);
    EXPECT_EQ(unextended->first.explicit_duration, 30u);
    auto long_enough = build_mlt_fit_plan(video(640, 360, 1, 2.0), 1000000, true, 1.8);
    ASSERT_TRUE(long_enough);
    EXPECT_EQ(long_enough->first.tracks.size(), 1u);
}

TEST(ReferenceFitPlan, EncodingSettings) {
    auto with_sound = build_mlt_fit_plan(video(640, 360), 1500000, false, 1.8);
    ASSERT_TRUE(with_sound);
    const tl::ExportOptions& o = with_sound->second;
    EXPECT_EQ(o.container, "mp4");
    EXPECT_EQ(o.pixel_format, "yuv420p");
    EXPECT_EQ(o.audio_codec, "aac");
    EXPECT_EQ(o.audio_bitrate, "128000");
    EXPECT_EQ(o.timeout, std::chrono::seconds(7200));
    EXPECT_TRUE(o.faststart);
    EXPECT_EQ(o.video_codec, "libx264");
    EXPECT_EQ(o.video_bitrate, "1500000");

    auto silent = build_mlt_fit_plan(video(640, 360, 1, 10, false), 1500000, false, 1.8);
    ASSERT_TRUE(silent);
    EXPECT_FALSE(silent->second.audio_codec);
    EXPECT_FALSE(silent->second.audio_bitrate);
}

}  // namespace
}  // namespace tavik::commands::reference_fit
