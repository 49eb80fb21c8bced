#include "tavik-mlt/media_probe.hpp"

#include <cmath>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/media_fixtures.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt {
namespace {

using test::ffprobe;

std::expected<MediaProbe, MltError> probe(const std::filesystem::path& path,
                                          RenderPriority priority = RenderPriority::Foreground) {
    return test::real_runtime().probe_media_with_priority(path, priority);
}

double ffprobe_number(const std::filesystem::path& file, const std::string& arguments) {
    return std::stod(ffprobe(file, arguments));
}

TEST(MediaProbe, StreamsSizeRateColourAndLengthMatchFfprobe) {
    const auto clip = test::plain_clip();
    const auto probed = probe(clip);
    ASSERT_TRUE(probed) << probed.error().message();
    ASSERT_TRUE(probed->video && probed->audio);
    const auto& video = *probed->video;
    EXPECT_EQ(video.codec, ffprobe(clip, "-select_streams v -show_entries stream=codec_name -of csv=p=0"));
    EXPECT_EQ(std::to_string(video.width) + "x" + std::to_string(video.height),
              ffprobe(clip, "-select_streams v -show_entries stream=width,height -of csv=s=x:p=0"));
    EXPECT_DOUBLE_EQ(video.frame_rate, 25.0);
    EXPECT_DOUBLE_EQ(video.sample_aspect_ratio, 1.0);
    EXPECT_EQ(video.stream_index, 0u);
    // The tags ffprobe reads, in MLT's numbers: the colour space as 709,
    // primaries and transfer as their H.273 code points for bt709 (1), which
    // MLT's enumerations share.
    EXPECT_EQ(ffprobe(clip, "-select_streams v -show_entries stream=color_space,color_primaries,color_transfer,"
                            "color_range -of csv=p=0"),
              "tv,bt709,bt709,bt709");
    EXPECT_EQ(video.colorspace, 709);
    EXPECT_EQ(video.color_primaries, 1);
    EXPECT_EQ(video.color_transfer, 1);
    EXPECT_EQ(video.color_range, ColorRange::Limited);
    EXPECT_EQ(video.rotation, 0);
    EXPECT_FALSE(video.mirrored);

    const auto& audio = *probed->audio;
    EXPECT_EQ(audio.codec, ffprobe(clip, "-select_streams a -show_entries stream=codec_name -of csv=p=0"));
    EXPECT_EQ(audio.stream_index, 1u);
    EXPECT_EQ(audio.channels, 2u);
    EXPECT_EQ(audio.sample_rate, 48000u);
    EXPECT_NEAR(probed->duration_seconds,
                ffprobe_number(clip, "-select_streams v -show_entries stream=duration -of csv=p=0"), 0.05);
}

TEST(MediaProbe, RotationAndSampleAspectMatchFfprobe) {
    const auto rotated = probe(test::rotated_clip());
    ASSERT_TRUE(rotated) << rotated.error().message();
    // ffprobe gives the display matrix's counter-clockwise turn; the probe
    // the clockwise one the picture must be turned by.
    const int counter_clockwise = std::stoi(
        ffprobe(test::rotated_clip(), "-select_streams v -show_entries stream_side_data=rotation -of csv=p=0"));
    EXPECT_EQ(rotated->video->rotation, (360 - counter_clockwise) % 360);

    const auto anamorphic = probe(test::anamorphic_clip());
    ASSERT_TRUE(anamorphic) << anamorphic.error().message();
    EXPECT_EQ(ffprobe(test::anamorphic_clip(), "-select_streams v -show_entries stream=sample_aspect_ratio -of csv=p=0"),
              "4:3");
    EXPECT_NEAR(anamorphic->video->sample_aspect_ratio, 4.0 / 3.0, 1e-4);
    EXPECT_FALSE(anamorphic->audio);
}

TEST(MediaProbe, AnAudioOnlyFileHasNoVideoRecord) {
    const auto probed = probe(test::tone());
    ASSERT_TRUE(probed) << probed.error().message();
    EXPECT_FALSE(probed->video);
    ASSERT_TRUE(probed->audio);
    EXPECT_EQ(probed->audio->channels, 1u);
    EXPECT_EQ(probed->audio->sample_rate, 44100u);
    EXPECT_EQ(probed->audio->codec, "aac");
    EXPECT_NEAR(probed->duration_seconds, 1.0, 0.1);
}

TEST(MediaProbe, PathsWithColonsQuestionMarksAndSpacesAreProbed) {
    const auto odd = test::media_dir() / "a b:c?.mp4";
    std::filesystem::copy_file(test::plain_clip(), odd, std::filesystem::copy_options::overwrite_existing);
    const auto probed = probe(odd);
    ASSERT_TRUE(probed) << probed.error().message();
    EXPECT_EQ(probed->video->width, 160u);
}

TEST(MediaProbe, OnlyRegularFilesAreProbed) {
    for (const auto& path : {std::filesystem::path("/nonexistent/clip.mp4"), test::media_dir()}) {
        const auto probed = probe(path);
        ASSERT_FALSE(probed);
        EXPECT_EQ(probed.error().message(),
                  "MLT could not probe media at " + path.string() + ": source file does not exist or is not a regular file");
    }
    const auto text = test::media_dir() / "notes.mp4";
    std::ofstream(text) << "no media here";
    const auto probed = probe(text);
    ASSERT_FALSE(probed);
    EXPECT_TRUE(probed.error().is<mlt_error_kind::MediaProbe>()) << probed.error().message();
}

TEST(MediaProbe, ABackgroundProbeThatCannotEnterTheGateAbortsWithoutOpeningTheFile) {
    const auto& runtime = test::real_runtime();
    ForegroundRenderHold hold;
    const auto probed = runtime.probe_media_with_priority("/nonexistent/clip.mp4", RenderPriority::Background);
    ASSERT_FALSE(probed);
    EXPECT_TRUE(probed.error().is<mlt_error_kind::RenderAborted>()) << probed.error().message();
}

TEST(MediaProbeRules, OrientationFromADisplayMatrix) {
    using media_probe::orientation_from_matrix;
    using Orientation = std::optional<std::pair<std::uint16_t, bool>>;
    EXPECT_EQ(orientation_from_matrix("0 65536 -65536 0"), (Orientation{{90, false}}));
    EXPECT_EQ(orientation_from_matrix("65536 0 0 65536"), (Orientation{{0, false}}));
    EXPECT_EQ(orientation_from_matrix("-65536 0 0 65536"), (Orientation{{0, true}}));
    EXPECT_EQ(orientation_from_matrix("  -65536\t0 0  -65536 "), (Orientation{{180, false}}));
    EXPECT_EQ(orientation_from_matrix("0 -65536 -65536 0"), (Orientation{{270, true}}));
    // Small entries next to large ones count as zero.
    EXPECT_EQ(orientation_from_matrix("65536 100 -3 65536"), (Orientation{{0, false}}));
    EXPECT_EQ(orientation_from_matrix("-9223372036854775808 0 0 -9223372036854775808"), (Orientation{{180, false}}));
    EXPECT_EQ(orientation_from_matrix("0 65536 -65536 0 1"), std::nullopt);
    EXPECT_EQ(orientation_from_matrix("0 0 0 0"), std::nullopt);
    EXPECT_EQ(orientation_from_matrix("65536 65536 0 65536"), std::nullopt);
    EXPECT_EQ(orientation_from_matrix("1.0 0 0 1"), std::nullopt);
}

TEST(MediaProbeRules, CodecRotationSnapsWithinOneDegree) {
    const std::pair<double, int> cases[] = {{-90, 270}, {45, 0}, {270.5, 270}, {271, 0}, {89.5, 90}, {719.2, 0}, {-0.5, 0}};
    for (const auto& [degrees, snapped] : cases) EXPECT_EQ(snapped_rotation(degrees), snapped) << degrees;
}

TEST(MediaProbeRules, CodecNamesLoseTheirDecoderSuffix) {
    const std::pair<const char*, const char*> cases[] = {
        {"aac_at", "aac"}, {"mp3float", "mp3"}, {"h264_cuvid", "h264"}, {"float", "float"},
        {"hevc_qsv", "hevc"}, {"opus", "opus"}, {"H264_CUVID", "H264_CUVID"},
    };
    for (const auto& [name, canonical] : cases) EXPECT_EQ(canonical_codec_name(name), canonical) << name;
}

TEST(MediaProbeRules, ColourRangeNames) {
    using media_probe::parse_color_range;
    for (const char* full : {"pc", "full", "jpeg"}) EXPECT_EQ(parse_color_range(full), ColorRange::Full);
    for (const char* limited : {"tv", "limited", "mpeg"}) EXPECT_EQ(parse_color_range(limited), ColorRange::Limited);
    for (const char* unknown : {"PC", "", "unknown"}) EXPECT_EQ(parse_color_range(unknown), ColorRange::Unknown);
}

TEST(MediaProbeRules, PropertyNumbers) {
    using namespace media_probe;
    EXPECT_EQ(parse_i32("+5"), 5);
    EXPECT_EQ(parse_i32("-5"), -5);
    EXPECT_EQ(parse_i32("5x"), std::nullopt);
    EXPECT_EQ(parse_i32("2147483648"), std::nullopt);
    EXPECT_EQ(parse_i32("+-1"), std::nullopt);
    EXPECT_EQ(parse_u32("+7"), 7u);
    EXPECT_EQ(parse_u32("-1"), std::nullopt);
    EXPECT_EQ(parse_f64("29.97"), 29.97);
    EXPECT_EQ(parse_f64("inf"), std::nullopt);
    EXPECT_EQ(parse_f64("nan"), std::nullopt);
    EXPECT_EQ(parse_f64(""), std::nullopt);
}

}  // namespace
}  // namespace tavik::mlt
