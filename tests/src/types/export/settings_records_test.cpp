// The export settings record and its member records: reading against the
// reference table (text, value tree and buffered content), the three written
// forms, and the settings as an IPC argument.

#include <gtest/gtest.h>

#include "ipc/args.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/types/record_table.hpp"
#include "types/export/settings.hpp"
#include "types/proxy_profile.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::export_ {
namespace {

using types::testing::outcomes_of;

TEST(ExportRecords, MatchReferenceTable) {
    const std::map<std::string, types::testing::Outcomes> types{
        {"VideoCodec", outcomes_of<VideoCodec>()},
        {"AudioCodec", outcomes_of<AudioCodec>()},
        {"QualityMode", outcomes_of<QualityMode>()},
        {"ExportRange", outcomes_of<ExportRange>()},
        {"ExportPreset", outcomes_of<ExportPreset>()},
        {"ExportColorConfig", outcomes_of<ExportColorConfig>()},
        {"ExportScalingConfig", outcomes_of<ExportScalingConfig>()},
        {"CaptionExportMode", outcomes_of<CaptionExportMode>()},
        {"ExportCaptionConfig", outcomes_of<ExportCaptionConfig>()},
        {"ExportMetadata", outcomes_of<ExportMetadata>()},
        {"ExportLoudnessConfig", outcomes_of<ExportLoudnessConfig>()},
        {"ExportLoudnessReport", outcomes_of<ExportLoudnessReport>()},
        {"ProxyProfile", outcomes_of<ProxyProfile>()},
        {"ExportSettings", outcomes_of<ExportSettings>()},
    };
    EXPECT_GT(types::testing::check_table("export_cases.jsonl", types), 0u);
}

constexpr std::string_view kMinimal =
    R"({"width":1920,"height":1080,"fps":30,"video_codec":"H264","quality_mode":"crf",)"
    R"("video_bitrate_kbps":0,"crf":23,"audio_codec":"Aac","audio_bitrate_kbps":192,)"
    R"("range":{"type":"full_sequence"}})";

TEST(ExportSettingsRecord, MinimalObjectTakesTheMemberDefaults) {
    auto s = json::from_text<ExportSettings>(kMinimal);
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->fps, 30.0);
    EXPECT_EQ(s->preset, std::nullopt);
    EXPECT_EQ(s->subtitles, ExportCaptionConfig{});
    EXPECT_EQ(s->color, ExportColorConfig{});
    EXPECT_EQ(s->scaling, ExportScalingConfig{});
    EXPECT_EQ(s->metadata, ExportMetadata{});
    EXPECT_EQ(s->loudness, ExportLoudnessConfig{});
    EXPECT_EQ(s->in_point_secs, std::nullopt);

    const std::string compact =
        R"({"width":1920,"height":1080,"fps":30.0,"video_codec":"H264","quality_mode":"crf",)"
        R"("video_bitrate_kbps":0,"crf":23,"audio_codec":"Aac","audio_bitrate_kbps":192,)"
        R"("preset":null,"range":{"type":"full_sequence"},"subtitles":{"mode":"none","format":"srt"},)"
        R"("color":{},"scaling":{"use_proxy":false,"use_preview_resolution":false},"metadata":{},)"
        R"("loudness":{}})";
    EXPECT_EQ(*json::to_text(*s), compact);

    // The queue file's indented form and the agent tools' value carry the
    // same members.
    const auto pretty = json::to_pretty_text(*s);
    ASSERT_TRUE(pretty);
    EXPECT_NE(pretty->find("\n  \"preset\": null,\n"), std::string::npos);
    EXPECT_NE(pretty->find("\n  \"subtitles\": {\n    \"mode\": \"none\",\n    \"format\": \"srt\"\n  },"),
              std::string::npos);
    EXPECT_EQ(json::from_text<ExportSettings>(*pretty), s);
    const auto tree = json::to_value(*s);
    ASSERT_TRUE(tree);
    EXPECT_TRUE((*tree)["preset"].is_null());
    EXPECT_FALSE(tree->contains("in_point_secs"));
    EXPECT_EQ(json::from_value<ExportSettings>(*tree), s);
}

TEST(ExportSettingsRecord, InAndOutPointsAreWrittenOnlyWhenPresent) {
    ExportSettings s = *json::from_text<ExportSettings>(kMinimal);
    s.range = range::InOut{};
    s.in_point_secs = 3.0;
    const std::string text = *json::to_text(s);
    EXPECT_TRUE(text.ends_with(R"("loudness":{},"in_point_secs":3.0})")) << text;
    s.in_point_secs.reset();
    s.out_point_secs = 7.25;
    EXPECT_TRUE(json::to_text(s)->ends_with(R"("loudness":{},"out_point_secs":7.25})"));
}

TEST(ExportSettingsRecord, NonFiniteNumbersNeverReachText) {
    ExportSettings s = *json::from_text<ExportSettings>(kMinimal);
    s.fps = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(json::to_text(s));
    s.fps = 30;
    s.range = range::Custom{0, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_FALSE(json::to_value(s));
}

TEST(ExportSettingsRecord, ReadAsIpcArgument) {
    ipc::testing::FakeApp app;
    ipc::testing::Recorder recorder;
    const auto call_with = [&](nlohmann::json args) {
        return ipc::testing::make_call("add_to_render_queue", std::move(args), "main", &app,
                                       recorder);
    };
    const nlohmann::json object = nlohmann::json::parse(kMinimal);
    auto from_object = ipc::json_arg<ExportSettings>(call_with({{"settings", object}}), "settings");
    ASSERT_TRUE(from_object);
    EXPECT_EQ(from_object->width, 1920u);

    const nlohmann::json array = nlohmann::json::parse(
        R"([1280,720,25,"ProRes","bitrate",8000,0,"Wav",0,"ProRes422HQ",["custom",1,2]])");
    auto from_array = ipc::json_arg<ExportSettings>(call_with({{"settings", array}}), "settings");
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->preset, ExportPreset::ProRes422HQ);
    EXPECT_EQ(from_array->range, (ExportRange{range::Custom{1.0, 2.0}}));

    for (const nlohmann::json& wrong : {nlohmann::json("1920x1080"), nlohmann::json(42)}) {
        auto refused = ipc::json_arg<ExportSettings>(call_with({{"settings", wrong}}), "settings");
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("`settings` for command `add_to_render_queue`"),
                  std::string::npos)
            << refused.error().message;
        EXPECT_NE(refused.error().message.find("expected struct ExportSettings"), std::string::npos)
            << refused.error().message;
    }
}

TEST(ExportSettingsRecord, CopiesAreDeep) {
    ExportSettings a = *json::from_text<ExportSettings>(kMinimal);
    a.metadata.title = "Trip";
    a.subtitles.language = "en";
    ExportSettings b = a;
    b.metadata.title->append(" II");
    b.subtitles.language = "de";
    EXPECT_EQ(*a.metadata.title, "Trip");
    EXPECT_EQ(*a.subtitles.language, "en");
}

TEST(ProxyProfileNames, DisplayNamesAreCapitalised) {
    EXPECT_EQ(display_name(ProxyProfile::Performance), "Performance");
    EXPECT_EQ(display_name(ProxyProfile::Balanced), "Balanced");
    EXPECT_EQ(display_name(ProxyProfile::Quality), "Quality");
}

}  // namespace
}  // namespace tavik::types::export_
