// The subtitle stream an export embeds: the language code it is tagged
// with, the flat cue list made of overlapping and adjacent captions inside
// the export window, and the caption texts as cues carry them.

#include "mlt_engine/export_captions.hpp"

#include <gtest/gtest.h>

namespace tavik::mlt_engine::export_captions {
namespace {

namespace tl = mlt::timeline;
using types::Time;
using types::export_::CaptionExportMode;

Time T(std::int64_t num, std::uint32_t den = 1) { return Time::from_rational(num, den); }

struct Caption {
    Time start;
    Time end;
    std::string text;
};

types::export_::SequenceSnapshot captioned(const std::vector<Caption>& captions) {
    types::export_::SequenceSnapshot s;
    s.sequence.id = utils::Uuid::v4();
    s.sequence.fps = 30;
    auto document = types::caption::CaptionDocument::create("Captions");
    auto& layer = document.files[0].layers[0];
    for (const auto& c : captions) layer.cues.push_back(types::caption::CaptionCue::create(c.start, c.end, c.text));
    s.sequence.active_caption_document_id = document.id;
    s.sequence.caption_documents.push_back(std::move(document));
    return s;
}

types::export_::ExportRequest embedded(std::optional<std::string> language = "en") {
    types::export_::ExportRequest r;
    r.output_path = "/tmp/out.mp4";
    r.settings.subtitles.mode = CaptionExportMode::Embedded;
    r.settings.subtitles.language = std::move(language);
    return r;
}

tl::TimelineSpec spec_at_30(std::uint32_t duration) {
    tl::TimelineSpec spec;
    spec.profile.frame_rate_num = 30;
    spec.profile.frame_rate_den = 1;
    spec.explicit_duration = duration;
    return spec;
}

std::vector<tl::EmbeddedSubtitleCue> cues_of(const std::vector<Caption>& captions,
                                             std::optional<FrameWindow> range = std::nullopt) {
    auto track = build_embedded_subtitle_track(embedded(), captioned(captions), spec_at_30(300), range);
    EXPECT_TRUE(track) << (track ? "" : track.error().to_string());
    if (!track || !*track) return {};
    EXPECT_EQ((*track)->language, "eng");
    return (*track)->cues;
}

TEST(SubtitleLanguage, MapsTagsToIsoThreeLetterCodes) {
    const struct {
        std::optional<std::string> tag;
        const char* expected;
    } accepted[] = {
        {"pt-BR", "por"}, {"en_US", "eng"}, {"und", "und"}, {"", "und"},      {"  ", "und"},
        {std::nullopt, "und"}, {"DE", "deu"}, {"fra", "fra"}, {" ja ", "jpn"}, {"zh-Hant-TW", "zho"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.tag.value_or("<none>"));
        const auto language = subtitle_language(c.tag);
        ASSERT_TRUE(language) << language.error().to_string();
        EXPECT_EQ(*language, c.expected);
    }
    const std::string bad_tag = "Invalid export settings: Embedded subtitle language is not a valid BCP-47 tag";
    const std::string unknown = "Invalid export settings: Embedded subtitle language has an unknown primary subtag";
    const struct {
        const char* tag;
        const std::string& expected;
    } refused[] = {
        {"english", unknown}, {"qq", unknown},      {"zzz", unknown},          {"e1", unknown},
        {"en--US", bad_tag},  {"en-abcdefghi", bad_tag}, {"en US", bad_tag}, {"-en", bad_tag},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.tag);
        const auto language = subtitle_language(std::string(c.tag));
        ASSERT_FALSE(language);
        EXPECT_EQ(language.error().to_string(), c.expected);
    }
}

TEST(EmbeddedSubtitleTrack, OverlappingCaptionsStackTheirTextsInClipOrder) {
    const auto cues = cues_of({{T(0), T(2), "First"}, {T(1), T(3), "Second"}});
    const std::vector<tl::EmbeddedSubtitleCue> expected{
        {"First", 0, 30}, {"First\nSecond", 30, 60}, {"Second", 60, 90}};
    EXPECT_EQ(cues, expected);
}

TEST(EmbeddedSubtitleTrack, AdjacentEqualTextsMergeAndGapsStayEmpty) {
    EXPECT_EQ(cues_of({{T(0), T(1), "Same"}, {T(1), T(2), "Same"}, {T(3), T(4), "Later"}}),
              (std::vector<tl::EmbeddedSubtitleCue>{{"Same", 0, 60}, {"Later", 90, 120}}));
}

TEST(EmbeddedSubtitleTrack, TheExportRangeCutsCaptions) {
    const std::vector<Caption> captions{{T(0), T(2), "Cut"}, {T(5), T(6), "Outside"}, {T(1, 30), T(2, 30), "Tiny"}};
    EXPECT_EQ(cues_of(captions, FrameWindow{45, 120}), (std::vector<tl::EmbeddedSubtitleCue>{{"Cut", 45, 60}}));
}

TEST(EmbeddedSubtitleTrack, NoTrackWithoutCuesDocumentOrEmbedding) {
    const auto none = [](const types::export_::ExportRequest& request, const types::export_::SequenceSnapshot& s) {
        const auto track = build_embedded_subtitle_track(request, s, spec_at_30(300), std::nullopt);
        ASSERT_TRUE(track) << track.error().to_string();
        EXPECT_FALSE(*track);
    };
    none(embedded(), captioned({{T(0), T(1), " \t\r\n\xEF\xBF\xBC "}}));
    none(embedded(), captioned({{T(20), T(21), "after the end"}}));
    auto sidecar = embedded();
    sidecar.settings.subtitles.mode = CaptionExportMode::Sidecar;
    none(sidecar, captioned({{T(0), T(1), "Hi"}}));
    auto undocumented = captioned({{T(0), T(1), "Hi"}});
    undocumented.sequence.active_caption_document_id.reset();
    none(embedded(), undocumented);
}

TEST(EmbeddedSubtitleTrack, RefusesAMissingDocumentAndAnUnrepresentableGrid) {
    auto missing = captioned({{T(0), T(1), "Hi"}});
    missing.sequence.caption_documents.clear();
    const auto gone = build_embedded_subtitle_track(embedded(), missing, spec_at_30(300), std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(),
              "Invalid export settings: Embedded captions requested but the active document is missing");

    auto no_rate = spec_at_30(300);
    no_rate.profile.frame_rate_num = 0;
    const auto grid = build_embedded_subtitle_track(embedded(), captioned({{T(0), T(1), "Hi"}}), no_rate, std::nullopt);
    ASSERT_FALSE(grid);
    EXPECT_EQ(grid.error().to_string(),
              "Invalid export settings: the requested export range cannot be represented on the frame grid");

    const auto bad_language =
        build_embedded_subtitle_track(embedded("english"), captioned({{T(0), T(1), "Hi"}}), spec_at_30(300), std::nullopt);
    EXPECT_FALSE(bad_language);
}

TEST(CueText, UnifiesLineBreaksAndReplacesControlCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\r\nb\rc\nd", "a\nb\nc\nd"},
        {std::string("x\0y", 3), "x\xEF\xBF\xBDy"},
        {"x\x7Fy\xC2\x85z", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},
        {"obj\xEF\xBF\xBC!", "obj!"},
        {"  tab\tkept \n", "tab\tkept"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(cue_text(c.in), c.out) << c.in;
}

TEST(AppendInterval, ExtendsOnlyAContiguousCueWithTheSameText) {
    std::vector<tl::EmbeddedSubtitleCue> cues;
    append_interval(cues, "a", 0, 10);
    append_interval(cues, "a", 10, 20);
    append_interval(cues, "a", 25, 30);
    append_interval(cues, "b", 30, 40);
    EXPECT_EQ(cues, (std::vector<tl::EmbeddedSubtitleCue>{{"a", 0, 20}, {"a", 25, 30}, {"b", 30, 40}}));
}

}  // namespace
}  // namespace tavik::mlt_engine::export_captions
