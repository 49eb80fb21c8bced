#include "tavik-production-contract/models/vocabulary.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

TEST(VocabularyOptionCodec, ReadsObjectsAndPositionalArraysStrictly) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"id":"a","name":"A","color":"red"})", ""},
        {R"({"id":"a","color":"red"})", ""},
        {R"({"id":"a","name":null,"color":"red"})", ""},
        {R"(["a",null,"red"])", ""},
        {R"(["a","red"])", "invalid length 2, expected struct VocabularyOption with 3 elements at line 1 column 11"},
        {R"(["a",null,"red","x"])", "trailing characters at line 1 column 17"},
        {R"({"id":"a","color":"red","extra":1})",
         "unknown field `extra`, expected one of `id`, `name`, `color` at line 1 column 31"},
        {R"({"id":"a","Color":"red"})",
         "unknown field `Color`, expected one of `id`, `name`, `color` at line 1 column 17"},
        {R"({"id":"a","id":"b","color":"red"})", "duplicate field `id` at line 1 column 14"},
        {R"({"name":"A","color":"red"})", "missing field `id` at line 1 column 26"},
        {R"({"id":"a","name":"A"})", "missing field `color` at line 1 column 21"},
        {R"({"id":"a","color":3})", "invalid type: integer `3`, expected a string at line 1 column 19"},
        {R"({"id":"a","name":1,"color":"red"})", "invalid type: integer `1`, expected a string at line 1 column 18"},
        {R"("a")", "invalid type: string \"a\", expected struct VocabularyOption at line 1 column 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_error<VocabularyOption>(c.text), c.error) << c.text;
}

TEST(VocabularyOptionCodec, AnAbsentNameIsWrittenAsNullAndReadsBackTheSame) {
    const VocabularyOption option{"a", std::nullopt, "red"};
    EXPECT_EQ(*json::to_text(option), R"({"id":"a","name":null,"color":"red"})");
    EXPECT_EQ(*json::from_text<VocabularyOption>(*json::to_text(option)), option);
    const VocabularyOption empty{"a", std::string(), "red"};
    EXPECT_EQ(*json::to_text(empty), R"({"id":"a","name":"","color":"red"})");
}

TEST(ProductionVocabularyCodec, AllThreeListsAreRequiredAndKeptInOrder) {
    const std::string text =
        R"({"statuses":[{"id":"wip","name":"In progress","color":"blue"},{"id":"done","name":null,"color":"green"},)"
        R"({"id":"hold","name":"On hold","color":"gray"}],"priorities":[],"milestones":[]})";
    const auto vocabulary = json::from_text<ProductionVocabulary>(text);
    ASSERT_TRUE(vocabulary) << vocabulary.error().to_string();
    ASSERT_EQ(vocabulary->statuses.size(), 3u);
    EXPECT_EQ(vocabulary->statuses[2].id, "hold");
    EXPECT_EQ(*json::to_text(*vocabulary), text);
    const auto tree = json::to_value(*vocabulary);
    EXPECT_EQ(*json::from_value<ProductionVocabulary>(*tree), *vocabulary);
    EXPECT_EQ(tree->dump(), nlohmann::json::parse(text).dump()) << "value trees keep keys in byte order";

    EXPECT_EQ(text_error<ProductionVocabulary>(R"({"statuses":[],"priorities":[]})"),
              "missing field `milestones` at line 1 column 31");
    EXPECT_EQ(text_error<ProductionVocabulary>(R"({"statuses":[],"priorities":[],"milestones":[],"extra":[]})"),
              "unknown field `extra`, expected one of `statuses`, `priorities`, `milestones` at line 1 column 54");
    EXPECT_EQ(text_error<ProductionVocabulary>(R"({"statuses":null,"priorities":[],"milestones":[]})"),
              "invalid type: null, expected a sequence at line 1 column 16");
    EXPECT_EQ(text_error<ProductionVocabulary>(R"([[],[],[{"id":"m","color":7}]])"),
              "invalid type: integer `7`, expected a string at line 1 column 27");
    EXPECT_EQ(text_error<ProductionVocabulary>(R"([[],[]])"),
              "invalid length 2, expected struct ProductionVocabulary with 3 elements at line 1 column 7");
    EXPECT_EQ(*json::from_text<ProductionVocabulary>(R"([[],[],[]])"), ProductionVocabulary{});
}

}  // namespace
}  // namespace tavik::production_contract
