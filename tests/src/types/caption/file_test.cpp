#include "types/caption/file.hpp"

#include <string>

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::types::caption {
namespace {

TEST(CaptionFile, CreateHoldsOneEmptyLayerAndNothingElse) {
    const CaptionFile file = CaptionFile::create("Notes");
    EXPECT_EQ(file.name, "Notes");
    ASSERT_EQ(file.layers.size(), 1U);
    EXPECT_EQ(file.layers[0].name, "Layer 1");
    EXPECT_NE(file.layers[0].id, file.id);
    EXPECT_TRUE(file.layers[0].visible);
    EXPECT_EQ(file.source_format, CaptionFormat::Srt);
    EXPECT_FALSE(file.language || file.source_path || file.source_encoding || file.styles ||
                 file.script_info || file.ass_aux || file.vtt_header);
    EXPECT_TRUE(file.import_warnings.empty());
    EXPECT_EQ(*json::to_text(file),
              R"({"id":")" + file.id.to_string() + R"(","name":"Notes","layers":[)" +
                  *json::to_text(file.layers[0]) + R"(],"source_format":"srt"})");
    EXPECT_NE(CaptionFile::create("Notes"), file);
    const CaptionFile copy = file;
    EXPECT_EQ(copy, file);
}

std::string file_text(std::string_view extra) {
    return R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","name":"F","layers":[])" +
           std::string(extra) + "}";
}

std::string outcome(const std::string& text) {
    const auto r = json::from_text<CaptionFile>(text);
    return r ? *json::to_text(*r) : "error: " + r.error().to_string();
}

TEST(CaptionFile, ReadingRules) {
    const std::string bare = file_text(R"(,"source_format":"srt")");
    const struct {
        std::string input;
        std::string outcome;
    } cases[] = {
        {file_text(""), bare},
        {file_text(R"(,"language":null,"source_path":null,"styles":null,"script_info":null,)"
                   R"("ass_aux":null,"vtt_header":null,"color":7)"),
         bare},
        {file_text(R"(,"styles":[])"), file_text(R"(,"source_format":"srt","styles":[])")},
        {file_text(R"(,"source_format":"ass","language":"de","source_encoding":"windows-1252")"),
         R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","name":"F","language":"de","layers":[],)"
         R"("source_format":"ass","source_encoding":"windows-1252"})"},
        {file_text(R"(,"import_warnings":[{"line":3,"kind":"empty_cue_text","detail":"d"}])"),
         file_text(
             R"(,"source_format":"srt","import_warnings":[{"line":3,"kind":"empty_cue_text","detail":"d"}])")},
        {file_text(R"(,"import_warnings":[])"), bare},
        {file_text(R"(,"import_warnings":null)"), "error: invalid type: null, expected a sequence"},
        {file_text(R"(,"source_format":null)"), "error: expected value"},
        {file_text(R"(,"source_format":"webvtt")"), "error: unknown variant `webvtt`"},
        {file_text(R"(,"name":"G")"), "error: duplicate field `name`"},
        {R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","name":"F"})",
         "error: missing field `layers`"},
        {R"({"id":"x","name":"F","layers":[]})", "error: UUID parsing failed"},
        {R"({"id":null,"name":"F","layers":[]})", "error: invalid type: null"},
        {R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","F",null,[]])", bare},
        {R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","F"])",
         "error: invalid length 2, expected struct CaptionFile with 12 elements"},
        {R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","F",null,[],"srt",null,null,null,null,null,null,[],0])",
         "error: trailing characters"},
        {"true", "error: invalid type: boolean `true`, expected struct CaptionFile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string got = outcome(c.input);
        EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << got;
    }
}

TEST(CaptionFile, EqualityComparesPathsByComponentsAndKeepsWarnings) {
    CaptionFile a = CaptionFile::create("F");
    CaptionFile b = a;
    a.source_path = "clips/a.srt";
    b.source_path = "clips//a.srt";
    EXPECT_EQ(a, b);
    b.source_path = "clips/a.srt/";
    EXPECT_EQ(a, b);
    b.source_path = "clips/b.srt";
    EXPECT_NE(a, b);
    b.source_path.reset();
    EXPECT_NE(a, b);
    b = a;
    b.import_warnings.push_back({1, tavik::caption::WarningKind::EmptyCueText, "x"});
    EXPECT_NE(a, b);
    b = a;
    b.styles.emplace();
    EXPECT_NE(a, b);  // present and empty is not absent
}

TEST(CaptionFile, APathThatIsNotUtf8CannotBeWritten) {
    CaptionFile file = CaptionFile::create("F");
    file.source_path = "clips/\xFF.srt";
    const auto text = json::to_text(file);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_string(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(json::to_value(file));
    // Nested inside a list the whole write fails, with the same message.
    const auto list = json::to_text(std::vector<CaptionFile>{CaptionFile::create("G"), file});
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tavik::types::caption
