// The still-image rule shared by render sources and the media range checks.

#include "bridge/compiler_convert_source.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tavik::state::compiler_convert_source {
namespace {

types::MediaItem item(std::string path, std::uint32_t w, std::uint32_t h, double duration, bool audio = false,
                      std::string codec = {}) {
    types::MediaItem m;
    m.file_path = std::move(path);
    m.media_info.width = w;
    m.media_info.height = h;
    m.media_info.duration = duration;
    m.media_info.has_audio = audio;
    m.media_info.codec_video = std::move(codec);
    return m;
}

TEST(StillImage, PictureWithoutSoundAndAnImageNameOrCodec) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        types::MediaItem media;
        bool still;
    } cases[] = {
        {item("/m/a.png", 640, 480, 0.0), true},
        {item("/m/a.JPG", 640, 480, 0.04), true},
        {item("/m/a.tif", 640, 480, 0.1), true},
        {item("/m/a.exr", 1, 1, 0.0), true},
        {item("/m/a.png", 640, 480, 0.1001), false},  // longer than a still
        {item("/m/a.png", 640, 480, nan), false},
        {item("/m/a.png", 0, 480, 0.0), false},
        {item("/m/a.png", 640, 480, 0.0, true), false},
        {item("/m/a.mov", 640, 480, 0.0), false},
        {item("/m/a.mov", 640, 480, 0.0, false, "MJPEG"), true},  // by codec
        {item("/m/a", 640, 480, 0.0, false, "h264"), false},
        {item("/m/.png", 640, 480, 0.0), false},  // a dot file has no extension
        {item("/m.png/clip", 640, 480, 0.0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media.file_path + " " + c.media.media_info.codec_video);
        EXPECT_EQ(is_still_image(c.media), c.still);
    }
}

TEST(StillImage, ImageCodecNames) {
    for (const char* name : {"png", "gif", "bmp", "exr", "jpeg", "TIFF", "webp", "heic", "mjpeg"}) {
        EXPECT_TRUE(is_image_codec(name)) << name;
    }
    for (const char* name : {"", "jpg", "tif", "h264", "png "}) EXPECT_FALSE(is_image_codec(name)) << name;
}

}  // namespace
}  // namespace tavik::state::compiler_convert_source
