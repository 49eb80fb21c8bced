// Playability from the file name and the probed media info alone.

#include "media/playability.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::media {
namespace {

using types::Playability;

types::MediaInfo info(std::string video, std::uint32_t width, std::uint32_t height, std::string audio = {}) {
    types::MediaInfo m;
    m.codec_video = std::move(video);
    m.width = width;
    m.height = height;
    m.has_audio = !audio.empty();
    m.codec_audio = std::move(audio);
    return m;
}

TEST(Playability, TheRulesInTheirOrder) {
    struct Case {
        const char* path;
        types::MediaInfo info;
        Playability expected;
    };
    const Case cases[] = {
        // Camera raw is refused whatever the probe said.
        {"/m/clip.R3D", info("h264", 1920, 1080, "aac"), Playability::Unsupported},
        {"/m/take.braw", info("", 0, 0), Playability::Unsupported},
        {"/m/card.html", info("html-composition", 3840, 2160), Playability::DirectPlay},
        {"/m/still.PNG", info("av1", 8000, 8000), Playability::DirectPlay},
        {"/m/motion.avi", info("mjpeg", 4096, 2160, "wmav2"), Playability::DirectPlay},
        {"/m/sound.wav", info("", 0, 0, "wmav2"), Playability::DirectPlay},
        {"/m/a.mp4", info("h264", 3840, 2160, "aac"), Playability::DirectPlay},
        {"/m/a.webm", info("vp9", 1920, 1080, "opus"), Playability::DirectPlay},
        {"/m/a.webm", info("vp9", 2560, 1440, "opus"), Playability::NeedsProxy},
        // A transport stream needs a proxy although its codec alone would play.
        {"/m/a.MTS", info("h264", 1920, 1080, "ac3"), Playability::NeedsProxy},
        {"/m/a.mov", info("prores", 4096, 2160, "pcm_s24le"), Playability::DirectPlay},
        {"/m/a.mov", info("prores", 4096, 2160, "wmav2"), Playability::NeedsProxy},
        {"/m/a.mkv", info("av1", 640, 360), Playability::NeedsProxy},
        {"/m/a.mov", info("", 4096, 2160), Playability::DirectPlay},
        {"/m/a.mkv", info("", 1920, 1080), Playability::DirectPlay},
        {"/m/a.mkv", info("", 1921, 1080), Playability::NeedsProxy},
        // Codec names are compared exactly as probed.
        {"/m/a.mp4", info("H264", 3840, 2160), Playability::NeedsProxy},
        {"/m/a.mp4", info("H264", 640, 360), Playability::NeedsProxy},
        {"/m/noext", info("mpeg4", 640, 360, "pcm_f32le"), Playability::DirectPlay},
        // The pixel product does not wrap in 32 bits.
        {"/m/a.avi", info("mpeg4", 65536, 65536), Playability::NeedsProxy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.info.codec_video + " " + std::to_string(c.info.width) + "x" +
                     std::to_string(c.info.height) + " " + c.info.codec_audio);
        EXPECT_EQ(classify_playability(c.path, c.info), c.expected);
    }
}

TEST(Playability, TableLookupsAreExact) {
    EXPECT_TRUE(is_movie_container("3g2"));
    EXPECT_FALSE(is_movie_container("MOV"));
    EXPECT_TRUE(is_software_video_codec("libvpx-vp9"));
    EXPECT_FALSE(is_software_video_codec("h264"));
    for (const char* codec : {"", "aac", "pcm_s16le", "pcm_", "vorbis"}) EXPECT_TRUE(is_direct_audio_codec(codec)) << codec;
    for (const char* codec : {"wmav2", "PCM_S16LE", "dts"}) EXPECT_FALSE(is_direct_audio_codec(codec)) << codec;
}

}  // namespace
}  // namespace tavik::commands::media
