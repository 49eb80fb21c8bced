// What each H.264 encoder adds to the options for a bitrate-driven encode,
// and that nothing else of the options changes.

#include "mlt_engine/video_encoding.hpp"

#include <gtest/gtest.h>

namespace tavik::mlt_engine::video_encoding {
namespace {

TEST(LongGopEncoder, SetsCodecBitrateAndTheEncodersOwnRateControl) {
    struct Case {
        LongGopEncoder encoder;
        const char* codec;
        bool constant_bit_rate;
        std::optional<std::string> rate_control;
        std::map<std::string, std::string> extra;
    };
    const Case cases[] = {
        {LongGopEncoder::VideoToolbox, "h264_videotoolbox", true, std::nullopt, {}},
        {LongGopEncoder::MediaFoundation, "h264_mf", false, "cbr", {}},
        {LongGopEncoder::OpenH264, "libopenh264", false, std::nullopt, {{"rc_mode", "bitrate"}}},
        {LongGopEncoder::X264,
         "libx264",
         false,
         std::nullopt,
         {{"bufsize", "12000k"}, {"maxrate", "12000k"}, {"minrate", "12000k"}, {"x264-params", "nal-hrd=cbr"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        mlt::timeline::ExportOptions options;
        options.video_codec = "prores_ks";
        options.crf = 18;
        c.encoder.apply_h264_bitrate(options, "12000k");
        EXPECT_EQ(options.video_codec, c.codec);
        EXPECT_EQ(options.video_bitrate, "12000k");
        EXPECT_EQ(options.constant_bit_rate, c.constant_bit_rate);
        EXPECT_EQ(options.rate_control, c.rate_control);
        EXPECT_EQ(options.consumer_properties, c.extra);
        EXPECT_EQ(options.crf, 18);
        EXPECT_EQ(options.container, "mp4");
    }
}

TEST(LongGopEncoder, ListsTheEncodersInTheirOrder) {
    const auto all = LongGopEncoder::all();
    ASSERT_EQ(all.size(), 4U);
    EXPECT_EQ(LongGopEncoder(all.front()).codec_name(), "h264_videotoolbox");
    EXPECT_EQ(LongGopEncoder(all.back()).codec_name(), "libx264");
}

}  // namespace
}  // namespace tavik::mlt_engine::video_encoding
