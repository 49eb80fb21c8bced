// Validation of export settings: the rules in their order with their exact
// messages, and the plain number text the messages print.

#include "types/export/settings.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "src/types/export/export_test_values.hpp"

namespace tavik::types::export_ {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

ExportSettings valid_settings() {
    ExportSettings s;
    s.width = 1920;
    s.height = 1080;
    s.fps = 30;
    s.video_codec = VideoCodec::H264;
    s.quality_mode = QualityMode::Crf;
    s.video_bitrate_kbps = 0;
    s.crf = 23;
    s.audio_codec = AudioCodec::Aac;
    s.audio_bitrate_kbps = 192;
    s.range = range::FullSequence{};
    return s;
}

struct RuleCase {
    const char* name;
    std::function<void(ExportSettings&)> patch;
    std::optional<std::string> message;  // none: passes
};

TEST(ExportSettingsValidate, RulesInOrder) {
    using caption::CaptionFormat;
    const std::vector<RuleCase> cases{
        {"valid", [](ExportSettings&) {}, std::nullopt},
        {"odd width", [](ExportSettings& s) { s.width = 1921; },
         "Width must be a positive even number, got 1921"},
        {"zero width", [](ExportSettings& s) { s.width = 0; },
         "Width must be a positive even number, got 0"},
        {"wide", [](ExportSettings& s) { s.width = 16386; },
         "Width exceeds maximum (16384), got 16386"},
        {"widest", [](ExportSettings& s) { s.width = 16384; }, std::nullopt},
        {"odd width and height", [](ExportSettings& s) { s.width = 3, s.height = 5; },
         "Width must be a positive even number, got 3"},
        {"zero height", [](ExportSettings& s) { s.height = 0; },
         "Height must be a positive even number, got 0"},
        {"tall", [](ExportSettings& s) { s.height = 4294967294u; },
         "Height exceeds maximum (16384), got 4294967294"},
        {"zero fps", [](ExportSettings& s) { s.fps = 0; }, "FPS must be a positive number, got 0"},
        {"negative fps", [](ExportSettings& s) { s.fps = -1.5; },
         "FPS must be a positive number, got -1.5"},
        {"infinite fps", [](ExportSettings& s) { s.fps = kInf; },
         "FPS must be a positive number, got inf"},
        {"NaN fps", [&](ExportSettings& s) { s.fps = kNaN; },
         "FPS must be a positive number, got NaN"},
        {"negative NaN fps", [&](ExportSettings& s) { s.fps = -kNaN; },
         "FPS must be a positive number, got NaN"},
        {"film fps", [](ExportSettings& s) { s.fps = 23.976; }, std::nullopt},
        {"crf 52", [](ExportSettings& s) { s.crf = 52; }, "CRF must be 0-51, got 52"},
        {"crf 52 in bitrate mode",
         [](ExportSettings& s) { s.crf = 52, s.quality_mode = QualityMode::Bitrate, s.video_bitrate_kbps = 0; },
         "CRF must be 0-51, got 52"},
        {"crf 255", [](ExportSettings& s) { s.crf = 255; }, "CRF must be 0-51, got 255"},
        {"crf 51", [](ExportSettings& s) { s.crf = 51; }, std::nullopt},
        {"crf 0", [](ExportSettings& s) { s.crf = 0; }, std::nullopt},
        {"no bitrate", [](ExportSettings& s) { s.quality_mode = QualityMode::Bitrate; },
         "Video bitrate must be positive in bitrate mode"},
        {"bitrate", [](ExportSettings& s) { s.quality_mode = QualityMode::Bitrate, s.video_bitrate_kbps = 8000; },
         std::nullopt},
        {"wav without bitrate", [](ExportSettings& s) { s.audio_codec = AudioCodec::Wav, s.audio_bitrate_kbps = 0; },
         std::nullopt},
        {"flac without bitrate", [](ExportSettings& s) { s.audio_codec = AudioCodec::Flac, s.audio_bitrate_kbps = 0; },
         "Audio bitrate must be positive"},
        {"aac without bitrate", [](ExportSettings& s) { s.audio_bitrate_kbps = 0; },
         "Audio bitrate must be positive"},
        {"negative start", [](ExportSettings& s) { s.range = range::Custom{-1, 5}; },
         "Custom range start must be non-negative, got -1"},
        {"fractional negative start", [](ExportSettings& s) { s.range = range::Custom{-0.5, 5}; },
         "Custom range start must be non-negative, got -0.5"},
        {"infinite start", [](ExportSettings& s) { s.range = range::Custom{kInf, kInf}; },
         "Custom range start must be non-negative, got inf"},
        {"NaN start", [&](ExportSettings& s) { s.range = range::Custom{kNaN, 5}; },
         "Custom range start must be non-negative, got NaN"},
        {"negative zero start", [](ExportSettings& s) { s.range = range::Custom{-0.0, 0.5}; }, std::nullopt},
        {"empty span", [](ExportSettings& s) { s.range = range::Custom{2, 2}; },
         "Custom range end (2) must be greater than start (2)"},
        {"long span", [](ExportSettings& s) { s.range = range::Custom{29.97, 1e21}; }, std::nullopt},
        {"end before start", [](ExportSettings& s) { s.range = range::Custom{2.5, 0.125}; },
         "Custom range end (0.125) must be greater than start (2.5)"},
        {"infinite end", [](ExportSettings& s) { s.range = range::Custom{0, kInf}; },
         "Custom range end (inf) must be greater than start (0)"},
        {"NaN end", [&](ExportSettings& s) { s.range = range::Custom{1e-7, kNaN}; },
         "Custom range end (NaN) must be greater than start (0.0000001)"},
        {"large start", [](ExportSettings& s) { s.range = range::Custom{1e21, -kInf}; },
         "Custom range end (-inf) must be greater than start (1000000000000000000000)"},
        {"in_out points are not checked here",
         [](ExportSettings& s) { s.range = range::InOut{}, s.in_point_secs = -4, s.out_point_secs = -8; },
         std::nullopt},
        {"embedded ass", [](ExportSettings& s) { s.subtitles = {CaptionExportMode::Embedded, CaptionFormat::Ass, {}}; },
         "Caption format Ass is not supported for Embedded export"},
        {"embedded sbv", [](ExportSettings& s) { s.subtitles = {CaptionExportMode::Embedded, CaptionFormat::Sbv, {}}; },
         "Caption format Sbv is not supported for Embedded export"},
        {"embedded vtt", [](ExportSettings& s) { s.subtitles = {CaptionExportMode::Embedded, CaptionFormat::Vtt, {}}; },
         std::nullopt},
        {"burn-in ass", [](ExportSettings& s) { s.subtitles = {CaptionExportMode::BurnIn, CaptionFormat::Ass, {}}; },
         std::nullopt},
        {"sidecar sbv", [](ExportSettings& s) { s.subtitles = {CaptionExportMode::Sidecar, CaptionFormat::Sbv, {}}; },
         std::nullopt},
        {"known loudness", [](ExportSettings& s) { s.loudness.target = "youtube"; }, std::nullopt},
        {"unknown loudness", [](ExportSettings& s) { s.loudness.target = "loud"; },
         "unknown loudness target: loud"},
        {"width before loudness", [](ExportSettings& s) { s.width = 7, s.loudness.target = "loud"; },
         "Width must be a positive even number, got 7"},
        {"captions before loudness",
         [](ExportSettings& s) {
             s.subtitles.mode = CaptionExportMode::Embedded, s.subtitles.format = CaptionFormat::Ass;
             s.loudness.target = "";
         },
         "Caption format Ass is not supported for Embedded export"},
        {"span before captions",
         [](ExportSettings& s) {
             s.range = range::Custom{3, 1};
             s.subtitles.mode = CaptionExportMode::Embedded, s.subtitles.format = CaptionFormat::Ass;
         },
         "Custom range end (1) must be greater than start (3)"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSettings s = valid_settings();
        c.patch(s);
        const auto result = s.validate();
        if (c.message) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.message);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
    }
}

TEST(ExportSettingsValidate, PlainNumberText) {
    const std::vector<std::pair<double, std::string>> cases{
        {30.0, "30"},         {-2.0, "-2"},     {29.97, "29.97"},        {-0.5, "-0.5"},
        {0.1 + 0.2, "0.30000000000000004"},     {1e-7, "0.0000001"},     {2.5e16, "25000000000000000"},
        {kInf, "inf"},        {-kInf, "-inf"},  {kNaN, "NaN"},           {0.0, "0"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(plain_number_text(value), text);
}

}  // namespace
}  // namespace tavik::types::export_
