#include "types/caption/document.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::types::caption {
namespace {

TEST(CaptionDocument, CreateBuildsAUsableDocument) {
    const CaptionDocument d = CaptionDocument::create("English");
    EXPECT_EQ(d.name, "English");
    ASSERT_EQ(d.files.size(), 1U);
    const CaptionFile& file = d.files[0];
    EXPECT_EQ(file.name, "Captions");
    ASSERT_EQ(file.layers.size(), 1U);
    EXPECT_TRUE(file.layers[0].cues.empty());
    EXPECT_EQ(d.active_file_id, file.id);
    EXPECT_EQ(d.active_file(), &d.files[0]);
    EXPECT_EQ(d.document_version, 0U);

    ASSERT_EQ(d.styles.size(), 1U);
    CaptionStyle expected = default_caption("Default");
    expected.id = d.styles[0].id;
    expected.font_size = 56;
    expected.bold = true;
    expected.border_style = BorderStyle::OpaqueBox;
    expected.outline = 14;
    expected.box_radius = 12;
    expected.back_color = "#CC141414";
    EXPECT_EQ(d.styles[0], expected);

    const std::set<utils::Uuid> ids{d.id, file.id, file.layers[0].id, d.styles[0].id};
    EXPECT_EQ(ids.size(), 4U);
    EXPECT_NE(CaptionDocument::create("English"), d);
}

TEST(CaptionDocument, ActiveFileIsTheFirstMatchOrNone) {
    CaptionDocument d = CaptionDocument::create("D");
    CaptionFile twin = d.files[0];
    twin.name = "Twin";
    d.files.push_back(twin);
    EXPECT_EQ(d.active_file()->name, "Captions");
    d.active_file_id = utils::Uuid::v4();
    EXPECT_EQ(d.active_file(), nullptr);
    d.active_file_id.reset();
    EXPECT_EQ(d.active_file(), nullptr);
}

std::string doc_text(std::string_view extra) {
    return R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","name":"D","files":[])" +
           std::string(extra) + "}";
}

TEST(CaptionDocument, VersionIsReadButNeverWritten) {
    const std::string bare = doc_text(R"(,"styles":[])");
    const auto seven = json::from_text<CaptionDocument>(doc_text(R"(,"document_version":7)"));
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->document_version, 7U);
    EXPECT_EQ(*json::to_text(*seven), bare);
    EXPECT_EQ(json::to_value(*seven)->contains("document_version"), false);
    const auto zero = json::from_text<CaptionDocument>(bare);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->document_version, 0U);
    EXPECT_NE(*seven, *zero);  // the counter takes part in equality
    EXPECT_FALSE(json::from_text<CaptionDocument>(doc_text(R"(,"document_version":-1)")));
    EXPECT_FALSE(json::from_text<CaptionDocument>(doc_text(R"(,"document_version":1.5)")));
}

TEST(CaptionDocument, ReadingRules) {
    const std::string bare = doc_text(R"(,"styles":[])");
    const struct {
        std::string input;
        std::string outcome;
    } cases[] = {
        {doc_text(""), bare},
        {doc_text(R"(,"active_file_id":null,"color":3)"), bare},
        {doc_text(R"(,"active_file_id":"6F1C2A3E-0B5D-4C7E-9A8F-123456789ABD")"),
         doc_text(R"(,"active_file_id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abd","styles":[])")},
        {R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","name":"D"})",
         "error: missing field `files`"},
        {doc_text(R"(,"name":"E")"), "error: duplicate field `name`"},
        {doc_text(R"(,"styles":{})"), "error: invalid type: map, expected a sequence"},
        {"[]", "error: invalid length 0"},
        {R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","D",[]])", bare},
        {R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","D",[],null,[],4,0])",
         "error: trailing characters"},
        {"\"D\"", "error: invalid type: string \"D\", expected struct CaptionDocument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto r = json::from_text<CaptionDocument>(c.input);
        const std::string got = r ? *json::to_text(*r) : "error: " + r.error().to_string();
        EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << got;
    }
}

TEST(CaptionDocument, ANewDocumentSurvivesEachForm) {
    const CaptionDocument d = CaptionDocument::create("D");
    const std::string text = *json::to_text(d);
    EXPECT_EQ(json::from_text<CaptionDocument>(text), d);
    EXPECT_EQ(json::from_text<CaptionDocument>(*json::to_pretty_text(d)), d);
    EXPECT_EQ(json::from_value<CaptionDocument>(*json::to_value(d)), d);
    // The edit counter is lost on purpose.
    CaptionDocument edited = d;
    edited.document_version = 3;
    EXPECT_EQ(json::from_text<CaptionDocument>(*json::to_text(edited)), d);
}

TEST(SequenceCaptions, MapsSequenceIdsToDocumentListsLaterMemberWins) {
    const std::string first = doc_text("");
    std::string second = first;
    second.replace(second.find(R"("D")"), 3, R"("E")");
    const auto map = json::from_text<SequenceCaptions>(
        R"({"seq":[)" + first + R"(],"any text":[],"seq":[)" + second + "]}");
    ASSERT_TRUE(map) << map.error().to_string();
    ASSERT_EQ(map->size(), 2U);
    ASSERT_EQ(map->at("seq").size(), 1U);
    EXPECT_EQ(map->at("seq")[0].name, "E");
    EXPECT_TRUE(map->at("any text").empty());
    EXPECT_EQ(json::from_text<SequenceCaptions>(*json::to_text(*map)), map);
}

}  // namespace
}  // namespace tavik::types::caption
