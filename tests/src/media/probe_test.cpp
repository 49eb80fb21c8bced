// The engine's raw probe in media item terms: display geometry of turned
// pictures, the declared colour space by its H.273 codes, stills, and the
// bounded probe's refusal without a runtime.

#include "media/probe.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tavik-mlt/media_probe.hpp"

namespace tavik::commands::media {
namespace {

using types::ColorPrimaries;
using types::ColorTransfer;

mlt::MediaProbe video_probe(std::uint32_t width, std::uint32_t height, double sar = 1.0, std::uint16_t rotation = 0) {
    mlt::MediaProbe probe;
    mlt::VideoStreamProbe video;
    video.codec = "h264";
    video.width = width;
    video.height = height;
    video.sample_aspect_ratio = sar;
    video.rotation = rotation;
    video.frame_rate = 25.0;
    probe.video = video;
    probe.duration_seconds = 2.0;
    return probe;
}

TEST(MediaProbe, QuarterTurnsShowThePictureAsDisplayed) {
    struct Case {
        std::uint16_t rotation;
        double sar;
        std::uint32_t width, height;
        double par;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {90, 4.0 / 3.0, 1080, 1920, 0.75}, {270, 4.0 / 3.0, 1080, 1920, 0.75}, {180, 4.0 / 3.0, 1920, 1080, 4.0 / 3.0},
        {0, 0.0, 1920, 1080, 1.0},         {0, -2.0, 1920, 1080, 1.0},         {90, inf, 1080, 1920, 1.0},
        {0, nan, 1920, 1080, 1.0},         {90, 1e-320, 1080, 1920, 1.0},  // inverts to infinity
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rotation) + " sar " + std::to_string(c.sar));
        const ProbedMedia probed = probed_media_from(video_probe(1920, 1080, c.sar, c.rotation), "/m/phone.mov");
        EXPECT_EQ(probed.media_info.width, c.width);
        EXPECT_EQ(probed.media_info.height, c.height);
        EXPECT_DOUBLE_EQ(probed.media_info.pixel_aspect_ratio, c.par);
        EXPECT_EQ(probed.display_rotation_degrees, c.rotation);
    }
}

TEST(MediaProbe, TheSourceColourSpaceNeedsDeclaredPrimaries) {
    struct Case {
        std::optional<std::int32_t> primaries, transfer;
        mlt::ColorRange range;
        std::optional<types::ColorSpace> expected;
    };
    using R = types::ColorRange;
    const Case cases[] = {
        {std::nullopt, 16, mlt::ColorRange::Limited, std::nullopt},
        {9, 18, mlt::ColorRange::Limited, types::ColorSpace{ColorPrimaries::Bt2020, ColorTransfer::Hlg, R::Limited, {}}},
        {9, 16, mlt::ColorRange::Full, types::ColorSpace{ColorPrimaries::Bt2020, ColorTransfer::Pq, R::Full, {}}},
        {2, std::nullopt, mlt::ColorRange::Unknown,
         types::ColorSpace{ColorPrimaries::Unknown, ColorTransfer::Unknown, R::Unknown, {}}},
        {1, 1, mlt::ColorRange::Limited, types::ColorSpace{ColorPrimaries::Bt709, ColorTransfer::Bt1886, R::Limited, {}}},
        {12, 13, mlt::ColorRange::Full, types::ColorSpace{ColorPrimaries::DisplayP3, ColorTransfer::Srgb, R::Full, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primaries.value_or(-1));
        mlt::MediaProbe probe = video_probe(64, 36);
        probe.video->color_primaries = c.primaries;
        probe.video->color_transfer = c.transfer;
        probe.video->color_range = c.range;
        const ProbedMedia probed = probed_media_from(probe, "/m/a.mp4");
        EXPECT_EQ(probed.color.source, c.expected);
        EXPECT_FALSE(probed.color.interpretation);
    }
}

TEST(MediaProbe, H273CodePointTables) {
    const std::pair<std::int32_t, ColorPrimaries> primaries[] = {
        {1, ColorPrimaries::Bt709},  {5, ColorPrimaries::Bt601_625}, {6, ColorPrimaries::Bt601_525},
        {9, ColorPrimaries::Bt2020}, {11, ColorPrimaries::DciP3},    {12, ColorPrimaries::DisplayP3},
        {2, ColorPrimaries::Unknown}, {7, ColorPrimaries::Unknown},  {22, ColorPrimaries::Unknown}};
    for (const auto& [code, value] : primaries) EXPECT_EQ(primaries_from_h273(code), value) << code;
    const std::pair<std::optional<std::int32_t>, ColorTransfer> transfers[] = {
        {1, ColorTransfer::Bt1886},  {6, ColorTransfer::Bt1886},  {14, ColorTransfer::Bt1886},
        {15, ColorTransfer::Bt1886}, {4, ColorTransfer::Gamma22}, {5, ColorTransfer::Gamma28},
        {8, ColorTransfer::Linear},  {13, ColorTransfer::Srgb},   {16, ColorTransfer::Pq},
        {18, ColorTransfer::Hlg},    {2, ColorTransfer::Unknown}, {std::nullopt, ColorTransfer::Unknown}};
    for (const auto& [code, value] : transfers) EXPECT_EQ(transfer_from_h273(code), value) << code.value_or(-1);
}

TEST(MediaProbe, StillsAndFilesWithoutPictures) {
    // A one-frame PNG movie is a still; with sound it stays a short movie.
    mlt::MediaProbe one_frame = video_probe(64, 36);
    one_frame.video->codec = "png";
    one_frame.duration_seconds = 0.04;
    ProbedMedia still = probed_media_from(one_frame, "/m/card.mov");
    EXPECT_EQ(still.media_info.duration, 0.0);
    EXPECT_EQ(still.media_info.fps, 0.0);
    one_frame.audio = mlt::AudioStreamProbe{"aac", 1, 2, 48000};
    const ProbedMedia with_sound = probed_media_from(one_frame, "/m/card.mov");
    EXPECT_EQ(with_sound.media_info.duration, 0.04);
    EXPECT_EQ(with_sound.media_info.fps, 25.0);
    EXPECT_TRUE(with_sound.media_info.has_audio);
    EXPECT_EQ(with_sound.media_info.channels, 2u);

    // A photo by its extension, even when the engine gave it a length.
    mlt::MediaProbe photo = video_probe(4000, 3000);
    photo.video->codec = "mjpeg";
    photo.duration_seconds = 3600;
    still = probed_media_from(photo, "/m/IMG_1.JPG");
    EXPECT_EQ(still.media_info.duration, 0.0);
    EXPECT_EQ(still.media_info.fps, 0.0);
    EXPECT_FALSE(still.media_info.has_audio);

    // A short h264 clip is no still; a NaN duration is left alone.
    mlt::MediaProbe short_clip = video_probe(64, 36);
    short_clip.duration_seconds = 0.04;
    EXPECT_EQ(probed_media_from(short_clip, "/m/a.mp4").media_info.fps, 25.0);
    mlt::MediaProbe nan_png = video_probe(64, 36);
    nan_png.video->codec = "png";
    nan_png.duration_seconds = std::numeric_limits<double>::quiet_NaN();
    const ProbedMedia nan_still = probed_media_from(nan_png, "/m/a.mov");
    EXPECT_TRUE(std::isnan(nan_still.media_info.duration));
    EXPECT_EQ(nan_still.media_info.fps, 25.0);

    mlt::MediaProbe sound;
    sound.audio = mlt::AudioStreamProbe{"pcm_s16le", 0, 1, 44100};
    sound.duration_seconds = 1.5;
    const ProbedMedia audio = probed_media_from(sound, "/m/a.wav");
    EXPECT_EQ(audio.media_info.codec_video, "");
    EXPECT_EQ(audio.media_info.width, 0u);
    EXPECT_EQ(audio.media_info.height, 0u);
    EXPECT_EQ(audio.media_info.pixel_aspect_ratio, 1.0);
    EXPECT_EQ(audio.media_info.fps, 0.0);
    EXPECT_EQ(audio.media_info.duration, 1.5);
    EXPECT_EQ(audio.media_info.codec_audio, "pcm_s16le");
    EXPECT_EQ(audio.media_info.sample_rate, 44100u);
    EXPECT_EQ(audio.display_rotation_degrees, 0);
    EXPECT_FALSE(audio.color.source);
}

}  // namespace
}  // namespace tavik::commands::media
