// Completing the agent's partial export settings over a sequence's format.

#include "agent/tools/export_settings_fill.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::agent_tools::export_settings_fill {
namespace {

using Json = nlohmann::json;
namespace ex = types::export_;

GivenSettings given(const char* text) { return Json::parse(text).get<std::map<std::string, Json>>(); }

TEST(ExportSettingsFill, NothingGivenTakesTheSequenceFormat) {
    const auto s = complete(std::nullopt, {1920, 1080, 25});
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->width, 1920u);
    EXPECT_EQ(s->height, 1080u);
    EXPECT_EQ(s->fps, 25);
    EXPECT_EQ(s->video_codec, ex::VideoCodec::H264);
    EXPECT_EQ(s->quality_mode, ex::QualityMode::Bitrate);
    EXPECT_EQ(s->video_bitrate_kbps, 15000u);
    EXPECT_EQ(s->crf, 23);
    EXPECT_EQ(s->audio_codec, ex::AudioCodec::Aac);
    EXPECT_EQ(s->audio_bitrate_kbps, 320u);
    EXPECT_EQ(s->preset, ex::ExportPreset::MatchSourceHigh);
    EXPECT_TRUE(std::holds_alternative<ex::range::FullSequence>(s->range));
    EXPECT_FALSE(s->in_point_secs);
    EXPECT_FALSE(s->loudness.target);
    EXPECT_FALSE(s->scaling.use_proxy);
    EXPECT_FALSE(s->scaling.interpolation);
}

TEST(ExportSettingsFill, DefaultsFollowWhatWasGiven) {
    struct Case {
        const char* settings;
        SequenceFormat format;
        std::uint32_t kbps;
        ex::QualityMode mode;
        std::optional<ex::ExportPreset> preset;
    };
    constexpr auto B = ex::QualityMode::Bitrate;
    constexpr auto C = ex::QualityMode::Crf;
    constexpr auto High = ex::ExportPreset::MatchSourceHigh;
    for (const auto& c : {
             Case{"{}", {1280, 720, 30}, 8000, B, High},
             Case{"{}", {1279, 720, 30}, 5000, B, High},
             Case{"{}", {2560, 1440, 30}, 24000, B, High},
             Case{R"({"width":3840,"height":2160})", {1920, 1080, 25}, 45000, B, High},
             Case{R"({"crf":18})", {1920, 1080, 25}, 15000, C, High},
             Case{R"({"crf":18,"video_bitrate_kbps":9000})", {1920, 1080, 25}, 9000, B, High},
             Case{R"({"crf":18,"quality_mode":"bitrate"})", {1920, 1080, 25}, 15000, B, High},
             Case{R"({"video_codec":"ProRes"})", {1920, 1080, 25}, 15000, B, std::nullopt},
             Case{R"({"video_codec":"H264"})", {1920, 1080, 25}, 15000, B, High},
         }) {
        const auto s = complete(given(c.settings), c.format);
        ASSERT_TRUE(s) << c.settings << ": " << s.error();
        EXPECT_EQ(s->video_bitrate_kbps, c.kbps) << c.settings << " " << c.format.width;
        EXPECT_EQ(s->quality_mode, c.mode) << c.settings;
        EXPECT_EQ(s->preset, c.preset) << c.settings;
    }
    EXPECT_EQ(complete(given(R"({"crf":18})"), {1920, 1080, 25})->crf, 18);
    EXPECT_EQ(complete(given(R"({"fps":29.97})"), {1920, 1080, 25})->fps, 29.97);
}

TEST(ExportSettingsFill, GivenKeysReplaceDefaultsWholeAndTheReaderJudges) {
    EXPECT_EQ(merged(given(R"({"in_point_secs":2})"), {1920, 1080, 25})["range"], Json({{"type", "in_out"}}));
    const auto span = complete(given(R"({"in_point_secs":2,"out_point_secs":5})"), {1920, 1080, 25});
    ASSERT_TRUE(span) << span.error();
    EXPECT_TRUE(std::holds_alternative<ex::range::InOut>(span->range));
    EXPECT_EQ(span->in_point_secs, 2.0);
    const auto both = merged(given(R"({"range":{"type":"in_out"},"in_point_secs":2})"), {1920, 1080, 25});
    EXPECT_EQ(both["range"], Json({{"type", "in_out"}}));
    EXPECT_EQ(both["in_point_secs"], 2);
    const auto whole = merged(given(R"({"scaling":{"use_proxy":true},"extra":1})"), {1920, 1080, 25});
    EXPECT_EQ(whole["scaling"], Json({{"use_proxy", true}}));
    EXPECT_EQ(whole["extra"], 1);
    EXPECT_TRUE(complete(given(R"({"extra":1})"), {1920, 1080, 25}));

    const auto reader = [](const char* text) {
        return json::from_value<ex::ExportSettings>(Json::parse(text)).error().to_string();
    };
    struct Refused {
        const char* settings;
        std::string error;
    };
    for (const auto& c : {
             Refused{R"({"fps":"30"})", reader(R"({"fps":"30"})")},
             Refused{R"({"width":null})", reader(R"({"width":null})")},
             Refused{R"({"video_codec":"VP9"})", reader(R"({"video_codec":"VP9"})")},
         }) {
        const auto s = complete(given(c.settings), {1920, 1080, 25});
        ASSERT_FALSE(s) << c.settings;
        EXPECT_EQ(s.error(), c.error) << c.settings;
    }
    EXPECT_EQ(merged(given(R"({"fps":"30"})"), {1920, 1080, 25})["fps"], "30");
    for (const char* width : {R"({"width":-4})", R"({"width":3840.0})", R"({"width":1e4})"}) {
        EXPECT_EQ(merged(given(width), {1920, 1080, 25})["video_bitrate_kbps"], 15000) << width;
        EXPECT_FALSE(complete(given(width), {1920, 1080, 25})) << width;
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools::export_settings_fill
