// What extraction is asked and what it exports from: the request records
// refuse what they do not name, in object and array form, and the one-clip
// sequence of a shot page takes the page's length, size and rate exactly.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/previz_extract/extract_plan.hpp"
#include "commands/previz_extract/extraction_request.hpp"
#include "commands/previz_extract/render.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::previz_extract::records_cases {
namespace {

TEST(PrevizExtractionRequest, ReadsEveryFormAndRefusesStrayKeys) {
    struct Accepted {
        const char* text;
        ExtractionRequest expected;
    };
    const std::vector<Accepted> accepted = {
        {R"({"camera_id":"c1","selection":{"kind":"frame","time_sec":1.5}})", {"c1", selection::Frame{1.5}}},
        {R"({"selection":{"kind":"range","start_sec":0,"end_sec":2}})", {"", selection::Range{0, 2}}},
        {R"({"selection":{"cuts":[{"camera_id":"c2","start_sec":0,"end_sec":1}],"kind":"sequence"}})",
         {"", selection::Sequence{{{"c2", 0, 1}}}}},
        {R"(["c1",{"kind":"frame","time_sec":0}])", {"c1", selection::Frame{0}}},
        {R"({"camera_id":"c1","selection":["range",1,3]})", {"c1", selection::Range{1, 3}}},
    };
    for (const auto& a : accepted) {
        auto read = json::from_text<ExtractionRequest>(a.text);
        ASSERT_TRUE(read) << a.text << ": " << read.error().to_string();
        EXPECT_EQ(*read, a.expected) << a.text;
    }
    const std::vector<const char*> refused = {
        R"({"camera_id":"c1","selection":{"kind":"frame","time_sec":1,"extra":2}})",
        R"({"camera_id":"c1","selection":{"kind":"frame","time_sec":1},"label":"x"})",
        R"({"camera_id":"c1"})",
        R"({"camera_id":3,"selection":{"kind":"frame","time_sec":1}})",
        R"({"selection":{"kind":"still","time_sec":1}})",
        R"({"selection":{"time_sec":1}})",
        R"({"selection":{"kind":"range","start_sec":1}})",
        R"({"selection":"frame"})",
        R"({"selection":null})",
        R"(["c1"])",
        R"(["c1",{"kind":"frame","time_sec":0},1])",
        R"({"selection":["range",1]})",
    };
    for (const char* text : refused) EXPECT_FALSE(json::from_text<ExtractionRequest>(text)) << text;
}

TEST(PrevizExtractPlan, OneClipOfThePagesLengthSizeAndRate) {
    struct Case {
        double duration;
        types::Time length;
    };
    const std::vector<Case> cases = {{2.5, {5, 2}}, {0.3333333333333333, {1, 3}}, {4.0, {4, 1}}};
    const std::filesystem::path page = "/cache/previz-extract/page.html";
    for (const auto& c : cases) {
        const html_composition::CompositionInfo info{c.duration, 24, 1920, 1080};
        auto made = previz_extract_plan::snapshot(page, info);
        ASSERT_TRUE(made) << made.error().to_string();
        const types::Sequence& sequence = made->sequence;
        EXPECT_EQ(sequence.name, "Previz extraction");
        EXPECT_EQ(sequence.width, 1920u);
        EXPECT_EQ(sequence.height, 1080u);
        EXPECT_EQ(sequence.fps, 24);
        EXPECT_EQ(sequence.sample_rate, 48000u);
        ASSERT_EQ(sequence.tracks.size(), 1u);
        EXPECT_EQ(sequence.tracks[0].name, "V1");
        ASSERT_EQ(sequence.tracks[0].clips.size(), 1u);
        const auto* clip = sequence.tracks[0].clips[0].get_if<types::clip::Clip>();
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(clip->timeline_in, (types::Time{0, 1}));
        EXPECT_EQ(clip->source_in, (types::Time{0, 1}));
        EXPECT_EQ(clip->source_out, c.length) << c.duration;
        ASSERT_EQ(made->media_items.size(), 1u);
        const types::MediaItem& item = made->media_items[0];
        EXPECT_EQ(clip->media_ref, item.id);
        EXPECT_EQ(item.file_path, page.native());
        EXPECT_EQ(item.file_name, "page.html");
        EXPECT_EQ(item.media_info.codec_video, "html-composition");
        EXPECT_EQ(item.media_info.duration, c.duration);
        EXPECT_EQ(item.media_info.fps, 24);
        EXPECT_EQ(item.media_info.width, 1920u);
        EXPECT_FALSE(item.media_info.has_audio);
        EXPECT_TRUE(made->sequences.empty());
        EXPECT_FALSE(made->in_point_secs);
    }
    const html_composition::CompositionInfo info{2.0, 30, 640, 360};
    auto first = previz_extract_plan::snapshot(page, info);
    auto second = previz_extract_plan::snapshot(page, info);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->sequence.id, second->sequence.id);
    EXPECT_NE(first->sequence.tracks[0].id, second->sequence.tracks[0].id);
    EXPECT_NE(first->media_items[0].id, second->media_items[0].id);
}

TEST(PrevizExtractRender, VideoSettingsPassTheExportCheck) {
    const auto settings = video_settings(1920, 1080, 24);
    EXPECT_TRUE(settings.validate()) << settings.validate().error();
    EXPECT_EQ(settings.video_bitrate_kbps, 40000u);
    EXPECT_EQ(settings.quality_mode, types::export_::QualityMode::Bitrate);
}

}  // namespace
}  // namespace tavik::commands::previz_extract::records_cases
