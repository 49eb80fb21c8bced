// The master normalisation's gain, export settings, refused output names
// and the partial sibling it writes first. Measuring and writing real
// masters: loudness_master_real_runtime_test.cpp.

#include "commands/loudness_master.hpp"

#include <limits>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik::commands::loudness_master {
namespace {

namespace fs = std::filesystem;

TEST(MasterLoudnessGain, TheCeilingWinsWhenTheTargetWouldLiftThePeakPastIt) {
    const auto youtube = *types::export_::MasterLoudnessTarget::from_label("youtube");
    struct Case {
        double integrated, peak, gain;
    };
    for (const Case& c : {Case{-20, -8, 6}, Case{-20, -3, 2}, Case{-9, -0.5, -5}, Case{-30, -1, 0}}) {
        const auto gain = normalization_gain_db(youtube, c.integrated, c.peak);
        ASSERT_TRUE(gain);
        EXPECT_DOUBLE_EQ(*gain, c.gain) << c.integrated << " " << c.peak;
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [i, p] : {std::pair{-inf, -3.0}, std::pair{-20.0, std::nan("")}}) {
        const auto gain = normalization_gain_db(youtube, i, p);
        ASSERT_FALSE(gain);
        EXPECT_EQ(gain.error().to_json().dump(),
                  R"({"code":"EditRejected","details":"master loudness readings must be finite"})");
    }
}

TEST(MasterExportOptions, FollowTheOutputExtensionAndTheInputsCodecs) {
    struct Case {
        const char* output;
        const char* video;
        const char* audio;
        std::uint32_t width;
        const char* container;
        const char* vcodec;
        std::optional<std::string> acodec;
        std::optional<std::string> abitrate;
        bool faststart;
    };
    const Case cases[] = {
        {"/o/m.mp4", "h264", "aac", 1920, "mp4", "libx264", "aac", "192k", true},
        {"/o/m.MKV", "HEVC", "pcm_s24le", 1920, "matroska", "libx265", "pcm_s24le", std::nullopt, false},
        {"/o/m.mov", "prores_ks", "FLAC", 1920, "mov", "prores_ks", "flac", std::nullopt, true},
        {"/o/m.webm", "h264", "pcm_s16le", 1920, "webm", "libvpx-vp9", "libopus", "192k", false},
        {"/o/m.mp4", "h264", "pcm_s24le", 0, "mp4", "libx264", "aac", "192k", true},
        {"/o/m.m4v", "h264", "flac", 1920, "mp4", "libx264", "flac", std::nullopt, false},
        {"/o/m", "h265", "mp3", 1920, "mp4", "libx265", "aac", "192k", false},
        {"/o/m.m4a", "", "alac", 0, "mp4", "libx264", "alac", std::nullopt, false},
    };
    for (const Case& c : cases) {
        types::MediaItem item;
        item.media_info.codec_video = c.video;
        item.media_info.codec_audio = c.audio;
        item.media_info.width = c.width;
        item.media_info.height = c.width == 0 ? 0 : 1080;
        const auto o = normalized_export_options(item, c.output);
        EXPECT_EQ(o.container, c.container) << c.output;
        EXPECT_EQ(o.video_codec, c.vcodec) << c.output;
        EXPECT_EQ(o.audio_codec, c.acodec) << c.output;
        EXPECT_EQ(o.audio_bitrate, c.abitrate) << c.output;
        EXPECT_EQ(o.faststart, c.faststart) << c.output;
        EXPECT_EQ(o.audio_only, c.width == 0) << c.output;
        EXPECT_EQ(o.pixel_format, "yuv420p");
        EXPECT_EQ(o.timeout, std::chrono::seconds(86400));
    }
}

TEST(MasterOutputName, OnlyMediaContainersAndAPartialSiblingBeforeTheRename) {
    for (const char* ok : {"/o/m.mp4", "/o/m.M4A", "/o/m.m4v", "/o/m.mov", "/o/m.mkv", "/o/m.webm", "/o/master"}) {
        EXPECT_TRUE(check_output_extension(ok)) << ok;
    }
    for (const auto& [path, ext] : {std::pair{"/o/m.wav", "wav"}, std::pair{"/o/m.MP3", "MP3"},
                                    std::pair{"/o/m.mp4.txt", "txt"}}) {
        const auto refused = check_output_extension(path);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().as<error_kind::EditRejected>()->reason,
                  std::string("unsupported master output extension: ") + ext);
    }

    const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
    const fs::path first = partial_sibling("/o/the master.mov");
    EXPECT_EQ(first.parent_path(), fs::path("/o"));
    EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex("\\.the master\\." + uuid + "\\.partial\\.mov")))
        << first;
    EXPECT_NE(first, partial_sibling("/o/the master.mov"));
    EXPECT_TRUE(std::regex_match(partial_sibling("/o/master").filename().string(),
                                 std::regex("\\.master\\." + uuid + "\\.partial")));
}

}  // namespace
}  // namespace tavik::commands::loudness_master
