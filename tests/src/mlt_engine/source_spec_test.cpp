#include "mlt_engine/source_spec.hpp"

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "mlt_engine/input_color.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine {
namespace {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;
namespace cs = mlt::timeline::clip_source;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

types::MediaItem video(std::uint32_t width, std::uint32_t height, double duration = 2.0, double fps = 25) {
    types::MediaItem media;
    media.file_path = "/m/a.mov";
    media.file_name = "a.mov";
    media.media_info.width = width;
    media.media_info.height = height;
    media.media_info.duration = duration;
    media.media_info.fps = fps;
    media.media_info.codec_video = "h264";
    return media;
}

const tl::ClipSpec& only_clip(const tl::TimelineSpec& spec) { return spec.tracks.at(0).clips.at(0); }

std::string error_text(const std::expected<tl::TimelineSpec, MltSourceSpecError>& built) {
    return built ? "built" : built.error().to_string();
}

TEST(SourceSpec, OneTrackOneClipOnTheMediasOwnProfile) {
    types::MediaItem media = video(1920, 1080, 2.0, 25);
    media.media_info.has_audio = true;
    media.media_info.sample_rate = 44100;
    const auto built = build_source_timeline_spec_at_rate(media, 25);
    ASSERT_TRUE(built) << error_text(built);
    ASSERT_TRUE(built->validate()) << built->validate().error().message();
    ASSERT_EQ(built->tracks.size(), 1U);
    const tl::TrackSpec& track = built->tracks[0];
    EXPECT_EQ(track.kind, tl::TrackKind::AudioVideo);
    EXPECT_EQ(track.gain, 1.0);
    EXPECT_EQ(track.pan, 0.0);
    EXPECT_TRUE(track.transitions.empty());
    ASSERT_EQ(track.clips.size(), 1U);
    tl::ClipSpec expected;
    expected.source = cs::MediaFile{"/m/a.mov"};
    expected.duration = 50;
    EXPECT_EQ(track.clips[0], expected);
    EXPECT_EQ(built->explicit_duration, 50U);
    EXPECT_EQ(built->audio_sample_rate, 44100U);
    EXPECT_EQ(built->master_volume, 1.0);
    const tl::SequenceProfile& p = built->profile;
    EXPECT_EQ(p.width, 1920U);
    EXPECT_EQ(p.height, 1080U);
    EXPECT_EQ(p.frame_rate_num, 25U);
    EXPECT_EQ(p.frame_rate_den, 1U);
    EXPECT_EQ(p.sample_aspect_num, 1U);
    EXPECT_EQ(p.sample_aspect_den, 1U);
    EXPECT_EQ(p.display_aspect_num, 16U);
    EXPECT_EQ(p.display_aspect_den, 9U);
    EXPECT_EQ(p.colorspace, 709U);
    EXPECT_EQ(p.display_color_space, tl::DisplayColorSpace::Rec709);
    EXPECT_TRUE(p.progressive);
    EXPECT_FALSE(p.top_field_first);
    EXPECT_FALSE(p.output_linear);
}

TEST(SourceSpec, RatesLengthsAndTheMillisecondThumbnail) {
    const struct {
        double duration;
        double rate;
        std::uint32_t num;
        std::uint32_t den;
        std::uint32_t length;
        std::uint32_t thumbnail_length;
    } cases[] = {
        {0.01, 25, 25, 1, 1, 10},           // 0.25 frames rounds to 0, raised to 1
        {0.0, 25, 25, 1, 1, 1},             // an empty file still has one frame
        {-0.0, 25, 25, 1, 1, 1},            // -0 passes as 0
        {2.0, kNan, 30, 1, 60, 2000},       // no usable rate: 30 fps
        {2.0, 0, 30, 1, 60, 2000},
        {2.0, -24, 30, 1, 60, 2000},
        {25.0, 30000.0 / 1001.0, 30000, 1001, 749, 25000},
        {1.5, 24, 24, 1, 36, 1500},
        {0.02, 25, 25, 1, 1, 20},           // 0.5 frames rounds half away from zero
    };
    for (const auto& c : cases) {
        types::MediaItem media = video(64, 48, c.duration, c.rate);
        const auto built = build_source_timeline_spec_at_rate(media, c.rate);
        ASSERT_TRUE(built) << error_text(built);
        EXPECT_EQ(built->profile.frame_rate_num, c.num) << c.duration << " at " << c.rate;
        EXPECT_EQ(built->profile.frame_rate_den, c.den) << c.duration << " at " << c.rate;
        EXPECT_EQ(only_clip(*built).duration, c.length) << c.duration << " at " << c.rate;
        EXPECT_EQ(built->explicit_duration, c.length);
        const auto thumbnail = build_thumbnail_timeline_spec(media);
        ASSERT_TRUE(thumbnail) << error_text(thumbnail);
        EXPECT_EQ(thumbnail->profile.frame_rate_num, 1000U);
        EXPECT_EQ(thumbnail->profile.frame_rate_den, 1U);
        EXPECT_EQ(only_clip(*thumbnail).duration, c.thumbnail_length) << c.duration;
        EXPECT_EQ(thumbnail->explicit_duration, c.thumbnail_length);
    }
}

// The analyses' graph: pictures keep their own rate; sound alone is one frame
// a second from 3 s on (30 below), rounded up so the end is in the graph.
TEST(SourceSpec, AudioAnalysisGraphs) {
    const auto sound = [](double duration) {
        types::MediaItem media;
        media.file_path = "/m/a.wav";
        media.file_name = "a.wav";
        media.media_info.duration = duration;
        media.media_info.has_audio = true;
        media.media_info.sample_rate = 44100;
        return media;
    };
    const struct {
        double duration;
        std::uint32_t rate;
        std::uint32_t length;
    } sounds[] = {{600.0, 1, 600}, {3.0, 1, 3},  {3.2, 1, 4},    {2.41, 30, 73},
                  {2.999, 30, 90},  {0.0, 30, 1}, {0.01, 30, 1}, {0.25, 30, 8}};
    for (const auto& c : sounds) {
        const auto built = build_audio_analysis_timeline_spec(sound(c.duration));
        ASSERT_TRUE(built) << error_text(built);
        EXPECT_EQ(built->profile.frame_rate_num, c.rate) << c.duration;
        EXPECT_EQ(built->profile.frame_rate_den, 1U) << c.duration;
        EXPECT_EQ(only_clip(*built).duration, c.length) << c.duration;
        EXPECT_EQ(built->explicit_duration, c.length) << c.duration;
        EXPECT_EQ(built->audio_sample_rate, 44100U);
    }
    types::MediaItem with_picture = video(64, 48, 2.41, 25);
    with_picture.media_info.has_audio = true;
    const auto built = build_audio_analysis_timeline_spec(with_picture);
    ASSERT_TRUE(built) << error_text(built);
    EXPECT_EQ(built->profile.frame_rate_num, 25U);
    EXPECT_EQ(only_clip(*built).duration, 60U);
    EXPECT_EQ(error_text(build_audio_analysis_timeline_spec(sound(kNan))),
              error_text(build_source_timeline_spec_at_rate(sound(kNan), kNan)));
}

TEST(SourceSpec, RefusesUnusableMetadataWithItsReason) {
    const auto with = [](auto change) {
        types::MediaItem media = video(1920, 1080);
        change(media);
        return media;
    };
    const struct {
        const char* name;
        types::MediaItem media;
        const char* text;
    } cases[] = {
        {"nan duration", with([](auto& m) { m.media_info.duration = kNan; }),
         "source media \"a.mov\" has invalid metadata: duration must be finite and non-negative"},
        {"negative duration", with([](auto& m) { m.media_info.duration = -1; }),
         "source media \"a.mov\" has invalid metadata: duration must be finite and non-negative"},
        {"one side", with([](auto& m) { m.media_info.height = 0; }),
         "source media \"a.mov\" has invalid metadata: width and height must both be zero or both be positive"},
        {"aspect 0", with([](auto& m) { m.media_info.pixel_aspect_ratio = 0; }),
         "source media \"a.mov\" has invalid metadata: pixel aspect ratio must be finite and positive"},
        {"aspect nan", with([](auto& m) { m.media_info.pixel_aspect_ratio = kNan; }),
         "source media \"a.mov\" has invalid metadata: pixel aspect ratio must be finite and positive"},
        {"nothing to play", with([](auto& m) { m.media_info.width = m.media_info.height = 0; }),
         "source media \"a.mov\" has invalid metadata: source contains neither video nor audio"},
        {"too long", with([](auto& m) { m.media_info.duration = 1e8; }),
         "source media \"a.mov\" has invalid metadata: duration exceeds the MLT frame range"},
        {"aspect too wide", with([](auto& m) {
             m.media_info.width = 4294967295U;
             m.media_info.height = 1;
         }),
         "source media \"a.mov\" has invalid metadata: display aspect ratio exceeds the MLT profile range"},
        {"quoted name", with([](auto& m) {
             m.file_name = "say \"hi\".mov";
             m.media_info.duration = kNan;
         }),
         "source media \"say \\\"hi\\\".mov\" has invalid metadata: duration must be finite and non-negative"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(build_source_timeline_spec_at_rate(c.media, 25)), c.text) << c.name;

    // 3,000,000 s is 75,000,000 frames at 25 fps but past the millisecond range.
    const types::MediaItem long_media = with([](auto& m) { m.media_info.duration = 3e6; });
    EXPECT_TRUE(build_source_timeline_spec_at_rate(long_media, 25));
    EXPECT_EQ(error_text(build_thumbnail_timeline_spec(long_media)),
              "source media \"a.mov\" has invalid metadata: duration exceeds the millisecond thumbnail "
              "timebase range");
}

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(SourceSpec, OfflineMediaPlaysOnlyFromASyncedProxy) {
    test::ScratchDir scratch{"source-spec-proxy"};
    const fs::path synced = scratch.path() / ".tavik" / "cache" / "sync" / "m" / "a.mp4";
    const fs::path local = scratch.path() / ".tavik" / "cache" / "proxies-v1" / "k.mp4";
    touch(synced);
    touch(local);
    types::MediaItem media = video(1920, 1080);
    media.file_path = (scratch.path() / "gone.mov").string();
    media.color.source = types::ColorSpace{types::ColorPrimaries::Bt2020, types::ColorTransfer::Hlg};
    media.is_offline = true;

    EXPECT_EQ(error_text(build_source_timeline_spec_at_rate(media, 25)), "source media \"a.mov\" is offline");
    media.proxy_path = local.string();
    media.proxy_profile = types::ProxyProfile::Balanced;
    EXPECT_EQ(error_text(build_source_timeline_spec_at_rate(media, 25)), "source media \"a.mov\" is offline");

    media.proxy_path = synced.string();
    const auto built = build_source_timeline_spec_at_rate(media, 25);
    ASSERT_TRUE(built) << error_text(built);
    EXPECT_EQ(only_clip(*built).source, tl::ClipSource(cs::MediaFile{synced}));
    EXPECT_EQ(only_clip(*built).input_color, proxy_input_color());
    // The profile keeps the media's own size, not the proxy's.
    EXPECT_EQ(built->profile.width, 1920U);
}

TEST(SourceSpec, OrientationAndStillSources) {
    // A phone clip stored 1920 × 1080 and shown portrait: the media info
    // holds the displayed size, the oriented source the stored one.
    for (const std::int16_t rotation : {90, 270}) {
        SCOPED_TRACE(rotation);
        types::MediaItem phone = video(1080, 1920);
        phone.display_rotation_degrees = rotation;
        const auto built = build_source_timeline_spec_at_rate(phone, 25);
        ASSERT_TRUE(built) << error_text(built);
        EXPECT_EQ(only_clip(*built).source,
                  tl::ClipSource(cs::OrientedMedia{"/m/a.mov", 1920, 1080, static_cast<std::uint16_t>(rotation), false}));
        EXPECT_EQ(built->profile.width, 1080U);  // the picture as shown, not turned again
        EXPECT_EQ(built->profile.height, 1920U);
        EXPECT_EQ(std::tie(built->profile.display_aspect_num, built->profile.display_aspect_den),
                  std::make_tuple(9U, 16U));
        ASSERT_TRUE(built->validate()) << built->validate().error().message();
    }
    types::MediaItem upside_down = video(1920, 1080);
    upside_down.display_rotation_degrees = 180;
    auto built = build_source_timeline_spec_at_rate(upside_down, 25);
    ASSERT_TRUE(built) << error_text(built);
    EXPECT_EQ(only_clip(*built).source, tl::ClipSource(cs::OrientedMedia{"/m/a.mov", 1920, 1080, 180, false}));

    types::MediaItem mirrored = video(1920, 1080);
    mirrored.display_flip_horizontal = true;
    built = build_source_timeline_spec_at_rate(mirrored, 25);
    ASSERT_TRUE(built);
    EXPECT_EQ(only_clip(*built).source, tl::ClipSource(cs::OrientedMedia{"/m/a.mov", 1920, 1080, 0, true}));
    ASSERT_TRUE(built->validate()) << built->validate().error().message();

    types::MediaItem still = video(640, 480, 0.04, 25);
    still.file_path = "/m/p.png";
    still.media_info.codec_video = "png";
    EXPECT_EQ(media_clip_source(still, "/cache/other.png"), tl::ClipSource(cs::StillImage{"/cache/other.png"}));
    EXPECT_EQ(media_clip_source(video(640, 480), "/m/a.mov"), tl::ClipSource(cs::MediaFile{"/m/a.mov"}));
}

// ---- media made by ffmpeg, facts read by ffprobe --------------------------------

class SourceSpecMediaFacts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { scratch_ = new test::ScratchDir("source-spec-media"); }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }

    // The probed media item of a file ffmpeg makes from `arguments`; skips
    // the test when this ffmpeg cannot make it.
    std::optional<types::MediaItem> made(const std::string& name, const std::string& arguments) {
        const fs::path file = scratch_->path() / name;
        if (!fs::exists(file) && !test::make_media_with_ffmpeg(file, arguments)) return std::nullopt;
        return test::probe_media_item(file);
    }
    fs::path path_of(const std::string& name) { return scratch_->path() / name; }

    static test::ScratchDir* scratch_;
};
test::ScratchDir* SourceSpecMediaFacts::scratch_ = nullptr;

std::string ratio_text(std::uint32_t num, std::uint32_t den) {
    return std::to_string(num) + ":" + std::to_string(den);
}

TEST_F(SourceSpecMediaFacts, AnamorphicAspectsMatchFfprobe) {
    const auto media = made("anamorphic.mp4",
                            "-f lavfi -i testsrc=size=1440x1080:rate=25 -t 0.4 -vf setsar=4/3 -c:v libx264 "
                            "-pix_fmt yuv420p");
    if (!media) GTEST_SKIP() << "ffmpeg cannot encode H.264 here";
    const auto built = build_source_timeline_spec_at_rate(*media, media->media_info.fps);
    ASSERT_TRUE(built) << error_text(built);
    const tl::SequenceProfile& p = built->profile;
    EXPECT_EQ(ratio_text(p.sample_aspect_num, p.sample_aspect_den),
              test::ffprobe_video_entry(path_of("anamorphic.mp4"), "sample_aspect_ratio"));
    EXPECT_EQ(ratio_text(p.display_aspect_num, p.display_aspect_den),
              test::ffprobe_video_entry(path_of("anamorphic.mp4"), "display_aspect_ratio"));
    EXPECT_EQ(ratio_text(p.sample_aspect_num, p.sample_aspect_den), "4:3");
    EXPECT_EQ(ratio_text(p.display_aspect_num, p.display_aspect_den), "16:9");
    EXPECT_EQ(std::tie(p.width, p.height), std::make_tuple(1440U, 1080U));
    EXPECT_EQ(built->tracks[0].kind, tl::TrackKind::VideoOnly);
    EXPECT_EQ(only_clip(*built).duration, 10U);
    EXPECT_FALSE(only_clip(*built).input_color.has_value());
}

TEST_F(SourceSpecMediaFacts, RotatedFileGetsAnOrientedSource) {
    const fs::path plain = path_of("upright.mp4");
    if (!fs::exists(plain) &&
        !test::make_media_with_ffmpeg(plain, "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.4 -c:v libx264 "
                                             "-pix_fmt yuv420p")) {
        GTEST_SKIP() << "ffmpeg cannot encode H.264 here";
    }
    const auto media = made("rotated.mp4", "-i " + plain.string() + " -c copy -metadata:s:v:0 rotate=90");
    ASSERT_TRUE(media);
    if (media->display_rotation_degrees % 180 == 0) GTEST_SKIP() << "this ffmpeg writes no display matrix";
    const auto built = build_source_timeline_spec_at_rate(*media, 25);
    ASSERT_TRUE(built) << error_text(built);
    const auto* oriented = only_clip(*built).source.as<cs::OrientedMedia>();
    ASSERT_NE(oriented, nullptr);
    EXPECT_EQ(oriented->path, path_of("rotated.mp4"));
    // Stored 320 × 240, shown 240 × 320: the filter asks for the stored frame.
    EXPECT_EQ(std::tie(oriented->source_width, oriented->source_height), std::make_tuple(320, 240));
    EXPECT_EQ(oriented->rotation_degrees, media->display_rotation_degrees);
    EXPECT_EQ(std::tie(built->profile.width, built->profile.height), std::make_tuple(240U, 320U));
}

TEST_F(SourceSpecMediaFacts, HlgTagsBecomeTheInputColour) {
    const auto media = made("hlg.mp4",
                            "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.4 -c:v libx264 -pix_fmt yuv420p "
                            "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc");
    if (!media) GTEST_SKIP() << "ffmpeg cannot encode H.264 here";
    ASSERT_TRUE(media->color.source.has_value());
    const auto built = build_source_timeline_spec_at_rate(*media, 25);
    ASSERT_TRUE(built) << error_text(built);
    EXPECT_EQ(only_clip(*built).input_color, (tl::InputColorSpec{2, 3, 6, 1000, false, std::nullopt}));
}

TEST_F(SourceSpecMediaFacts, SoundOnlyFilesPlayOnTheAudioProfile) {
    const auto wav = made("tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5");
    ASSERT_TRUE(wav);
    const auto mp3 = made("cover.mp3",
                          "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 -f lavfi -i "
                          "color=c=red:size=64x64:duration=1 -frames:v 1 -map 0:a -map 1:v -c:a libmp3lame "
                          "-c:v mjpeg -disposition:v attached_pic -id3v2_version 3");
    for (const auto* media : {&wav, &mp3}) {
        if (!*media) {
            ADD_FAILURE() << "no media";
            continue;
        }
        for (const double rate : {25.0, 60.0}) {
            const auto built = build_source_timeline_spec_at_rate(**media, rate);
            ASSERT_TRUE(built) << error_text(built);
            EXPECT_EQ(built->tracks[0].kind, tl::TrackKind::AudioOnly) << (*media)->file_name;
            EXPECT_EQ(std::tie(built->profile.width, built->profile.height), std::make_tuple(640U, 360U));
            EXPECT_EQ(std::tie(built->profile.frame_rate_num, built->profile.frame_rate_den),
                      std::make_tuple(30U, 1U));
            EXPECT_EQ(std::tie(built->profile.sample_aspect_num, built->profile.display_aspect_num,
                               built->profile.display_aspect_den),
                      std::make_tuple(1U, 16U, 9U));
            EXPECT_EQ(built->audio_sample_rate, 44100U);
            EXPECT_FALSE(only_clip(*built).input_color.has_value());
            EXPECT_TRUE(only_clip(*built).source.is<cs::MediaFile>());
        }
    }
    if (mp3) {
        // The cover art is a picture stream at a timebase-like rate.
        EXPECT_EQ(mp3->media_info.codec_video, "mjpeg");
        EXPECT_GE(mp3->media_info.fps, 1000);
    }
}

TEST_F(SourceSpecMediaFacts, ExrStillIsLinearLight) {
    const auto media = made("still.exr", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 1 -c:v exr "
                                         "-pix_fmt gbrpf32le");
    if (!media) GTEST_SKIP() << "ffmpeg has no EXR encoder here";
    const auto built = build_source_timeline_spec_at_rate(*media, 25);
    ASSERT_TRUE(built) << error_text(built);
    EXPECT_EQ(only_clip(*built).source, tl::ClipSource(cs::StillImage{path_of("still.exr")}));
    EXPECT_EQ(only_clip(*built).input_color, (tl::InputColorSpec{2, 0, 2, 100, false, std::nullopt}));
    EXPECT_EQ(only_clip(*built).duration, 1U);
}

}  // namespace
}  // namespace tavik::mlt_engine
