#include "types/export/export_types.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tavik::commands::export_types {
namespace {

namespace rs = render_status;

constexpr std::string_view kSettings =
    R"({"width":1920,"height":1080,"fps":30,"video_codec":"H264","quality_mode":"crf","video_bitrate_kbps":8000,)"
    R"("crf":18,"audio_codec":"Aac","audio_bitrate_kbps":192,"preset":null,"range":{"type":"full_sequence"},)"
    R"("subtitles":{"mode":"none","format":"srt","language":null},"color":{},"scaling":{},"metadata":{},)"
    R"("loudness":{}})";

std::string item_text(std::string_view status, std::string_view extra = "") {
    return std::string(R"({"id":"6f1c2a4e-8b3d-4c5e-9f60-7a8b9c0d1e2f","sequence_id":"00000000-0000-4000-8000-000000000001",)") +
           R"("output_path":"/v/a.mp4","settings":)" + std::string(kSettings) + R"(,"status":)" + std::string(status) +
           std::string(extra) + "}";
}

TEST(RenderStatusJson, ReadsAndWritesEachVariant) {
    struct Case {
        std::string_view text;
        RenderStatus status;
        std::string_view written;
    };
    const Case cases[] = {
        {R"({"type":"pending"})", rs::Pending{}, R"({"type":"pending"})"},
        {R"({"progress":1,"type":"rendering"})", rs::Rendering{1.0F}, R"({"type":"rendering","progress":1.0})"},
        {R"({"type":"rendering","progress":0.25,"extra":true})", rs::Rendering{0.25F},
         R"({"type":"rendering","progress":0.25})"},
        {R"({"type":"completed"})", rs::Completed{}, R"({"type":"completed"})"},
        {R"({"message":"IO error: x","type":"failed"})", rs::Failed{"IO error: x"},
         R"({"type":"failed","message":"IO error: x"})"},
        {R"({"type":"cancelled"})", rs::Cancelled{}, R"({"type":"cancelled"})"},
    };
    for (const Case& c : cases) {
        auto read = json::from_text<RenderStatus>(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
        EXPECT_EQ(*read, c.status) << c.text;
        EXPECT_EQ(json::to_text(*read).value(), c.written) << c.text;
    }
}

TEST(RenderStatusJson, RefusesWhatIsNotOneOfTheFiveNames) {
    struct Case {
        std::string_view text;
        std::string_view error_part;
    };
    const Case cases[] = {
        {R"({"type":"Pending"})", "unknown variant `Pending`"},
        {R"({"type":"rendering"})", "missing field `progress`"},
        {R"({"type":"failed"})", "missing field `message`"},
        {R"({"type":"paused"})", "`pending`, `rendering`, `completed`, `failed`, `cancelled`"},
    };
    for (const Case& c : cases) {
        auto read = json::from_text<RenderStatus>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().to_string().find(c.error_part), std::string::npos)
            << c.text << " -> " << read.error().to_string();
    }
}

TEST(RenderQueueItemJson, OptionalKeysReadAsDefaultsAndAbsentLoudnessIsLeftOut) {
    auto item = json::from_text<RenderQueueItem>(item_text(R"({"type":"pending"})"));
    ASSERT_TRUE(item) << item.error().to_string();
    EXPECT_FALSE(item->overwrite);
    EXPECT_FALSE(item->loudness);
    EXPECT_EQ(item->output_path, "/v/a.mp4");

    const std::string written = json::to_text(*item).value();
    EXPECT_TRUE(written.ends_with(R"("status":{"type":"pending"},"overwrite":false})")) << written;
    EXPECT_LT(written.find(R"("id")"), written.find(R"("sequence_id")"));
    EXPECT_LT(written.find(R"("status")"), written.find(R"("overwrite":false)"));
    EXPECT_EQ(json::from_text<RenderQueueItem>(written).value(), *item);

    item->loudness = types::export_::ExportLoudnessReport{.target_lufs = -14, .true_peak_ceiling_dbtp = -1};
    const std::string with_report = json::to_text(*item).value();
    EXPECT_NE(with_report.find(R"("overwrite":false,"loudness":{"target_lufs":-14)"), std::string::npos);
    EXPECT_EQ(json::from_text<RenderQueueItem>(with_report).value(), *item);
}

TEST(RenderQueueItemJson, RefusesMissingRequiredKeysAndRepeatedKeys) {
    struct Case {
        std::string text;
        std::string_view error_part;
    };
    const Case cases[] = {
        {R"({"id":"6f1c2a4e-8b3d-4c5e-9f60-7a8b9c0d1e2f"})", "missing field `sequence_id`"},
        {item_text(R"({"type":"pending"})", R"(,"overwrite":true,"overwrite":false)"), "duplicate field `overwrite`"},
        {item_text(R"({"type":"queued"})"), "unknown variant `queued`"},
    };
    for (const Case& c : cases) {
        auto read = json::from_text<RenderQueueItem>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().to_string().find(c.error_part), std::string::npos) << read.error().to_string();
    }
    EXPECT_TRUE(json::from_text<RenderQueueItem>(item_text(R"({"type":"pending"})", R"(,"later_key":1)")));
}

TEST(RenderEventsJson, StatusAndProgressPayloads) {
    EXPECT_EQ(json::to_text(RenderQueueStatus{}).value(), R"({"items":[],"is_running":false})");

    RenderProgressEvent event{.item_id = utils::Uuid::parse("6f1c2a4e-8b3d-4c5e-9f60-7a8b9c0d1e2f").value(),
                              .progress = 0.5F,
                              .current_index = 1,
                              .total_items = 3};
    EXPECT_EQ(json::to_text(event).value(),
              R"({"item_id":"6f1c2a4e-8b3d-4c5e-9f60-7a8b9c0d1e2f","progress":0.5,"current_index":1,)"
              R"("total_items":3,"current_command":0,"total_commands":1})");
    event.graphics = GraphicsPrepProgress{.finished = 1, .total = 4, .fraction = 0.25F};
    EXPECT_NE(json::to_text(event).value().find(R"("graphics":{"finished":1,"total":4,"fraction":0.25})"),
              std::string::npos);
}

}  // namespace
}  // namespace tavik::commands::export_types
