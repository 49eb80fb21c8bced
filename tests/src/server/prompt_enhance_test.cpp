#include "server/prompt_enhance.hpp"

#include <gtest/gtest.h>

#include "support/json_round_trip.hpp"

namespace tavik::server {
namespace {

TEST(PromptEnhanceRecords, InputsAndTheAnswerReadAndWriteAsTheServerExpects) {
    struct Case {
        std::string text;
        std::string expected;  // written form, or the start of the error
    };
    const std::vector<Case> references{
        {R"({"ordinal":3,"label":"hero","mention":"@1"})", R"({"ordinal":3,"label":"hero","mention":"@1"})"},
        {R"({"ordinal":3,"label":"hero","mention":null,"x":1})", R"({"ordinal":3,"label":"hero"})"},
        {R"({"ordinal":255,"label":"l"})", R"({"ordinal":255,"label":"l"})"},
        {R"([4,"l",null])", R"({"ordinal":4,"label":"l"})"},
        {R"({"ordinal":256,"label":"l"})", "error: invalid value"},
        {R"({"ordinal":-1,"label":"l"})", "error: invalid value"},
        {R"({"ordinal":1.5,"label":"l"})", "error: invalid type"},
        {R"({"label":"l"})", "error: missing field `ordinal`"},
        {R"({"ordinal":1,"label":"a","label":"b"})", "error: duplicate field `label`"},
        {R"([4,"l"])", "error: invalid length 2, expected struct PromptEnhanceReferenceInput with 3 elements"},
        {R"("x")", "error: invalid type: string \"x\", expected struct PromptEnhanceReferenceInput"},
    };
    for (const auto& c : references) {
        EXPECT_EQ(test::json_round_trip<PromptEnhanceReferenceInput>(c.text).rfind(c.expected, 0), 0u)
            << c.text << " -> " << test::json_round_trip<PromptEnhanceReferenceInput>(c.text);
    }
    EXPECT_EQ(test::json_round_trip<PromptSkillInput>(R"(["s1","Noir","high contrast"])"),
              R"({"id":"s1","name":"Noir","body":"high contrast"})");
    EXPECT_EQ(test::json_round_trip<PromptSkillInput>(R"(["s1","Noir","b","extra"])").rfind("error: ", 0), 0u);
    EXPECT_EQ(test::json_round_trip<EnhancedPrompt>(R"({"prompt":"p","guide":"g"})"),
              R"({"prompt":"p","guide":"g","absorbed_skill_ids":[]})");
    EXPECT_EQ(test::json_round_trip<EnhancedPrompt>(R"({"prompt":"p"})").rfind("error: missing field `guide`", 0), 0u);
}

TEST(PromptEnhanceRecords, EmptyListsAreLeftOutOfTheBody) {
    PromptEnhanceRequest request{"p", "image", "m", "en", std::vector<PromptSkillInput>{}, std::nullopt,
                                 std::vector<PromptEnhanceReferenceInput>{{7, "hero", std::nullopt}},
                                 std::vector<nlohmann::json>{}};
    EXPECT_EQ(prompt_enhance_body(request),
              R"({"prompt":"p","task":"image","model":"m","lang":"en","reference_inputs":[{"ordinal":7,"label":"hero"}]})");
}

}  // namespace
}  // namespace tavik::server
