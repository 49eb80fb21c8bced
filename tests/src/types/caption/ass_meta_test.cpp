#include "types/caption/ass_meta.hpp"

#include <string>

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::types::caption {
namespace {

using K = AssScriptInfoKey;

TEST(AssScriptInfoKey, RecognisesSpellingsUpToCaseAndBlanks) {
    const std::pair<const char*, std::optional<K>> cases[] = {
        {"PlayResX", K::PlayResX},
        {"  PLAYRESX\t", K::PlayResX},
        {"Wrap    Style", K::WrapStyle},
        {"WrapStyle", K::WrapStyle},
        {"Scaled Border And Shadow", K::ScaledBorderAndShadow},
        {"Script\xE3\x80\x80Type", K::ScriptType},  // an ideographic space is white space
        {"YCbCr Matrix", K::YCbCrMatrix},
        {"Original Script", K::OriginalScript},
        {"Play Res X", std::nullopt},
        {"YCbCrMatrix", std::nullopt},
        {"Play-ResX", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(from_ass_key(text), key) << text;
    EXPECT_EQ(ass_spelling(K::OriginalScript), "Original Script");
    EXPECT_EQ(ass_spelling(K::YCbCrMatrix), "YCbCr Matrix");
}

AssScriptInfo with_known(std::initializer_list<std::pair<K, std::string>> values) {
    AssScriptInfo info;
    for (const auto& [k, v] : values) info.known[k] = v;
    return info;
}

TEST(AssScriptInfo, PlayResolutionFillsAMissingSideAtFourToThree) {
    using R = std::pair<double, double>;
    EXPECT_EQ(with_known({{K::PlayResX, "1920"}, {K::PlayResY, "1080"}}).play_resolution(), R(1920, 1080));
    EXPECT_EQ(with_known({{K::PlayResX, "1920"}}).play_resolution(), R(1920, 1440));
    EXPECT_EQ(with_known({{K::PlayResY, "720"}}).play_resolution(), R(960, 720));
    EXPECT_EQ(with_known({}).play_resolution(), R(384, 288));
    EXPECT_EQ(with_known({{K::PlayResX, " 1.28e3 "}, {K::PlayResY, "720.5"}}).play_resolution(),
              R(1280, 720.5));
    for (const char* bad : {"0", "-640", "inf", "nan", "1e999", "640px", ""}) {
        EXPECT_EQ(with_known({{K::PlayResX, bad}}).play_resolution(), R(384, 288)) << bad;
    }
}

TEST(AssScriptInfo, WrapStyleIsZeroToThree) {
    const std::pair<const char*, int> cases[] = {
        {"2", 2}, {"+3", 3}, {" 1 ", 1}, {"4", 0}, {"-1", 0}, {"2.0", 0}, {"two", 0}, {"", 0}, {"+-1", 0},
        {"99999999999", 0},
    };
    for (const auto& [text, style] : cases) {
        EXPECT_EQ(with_known({{K::WrapStyle, text}}).wrap_style(), style) << text;
    }
    EXPECT_EQ(AssScriptInfo{}.wrap_style(), 0);
}

TEST(AssScriptInfo, JsonKeepsKeyOrderAndRefusesAssSpellings) {
    const auto info = json::from_text<AssScriptInfo>(
        R"({"known":{"playResX":"640","title":"A: B","playResX":"1280"},"other":{"b":"1","Z":"2"}})");
    ASSERT_TRUE(info);
    EXPECT_EQ(*json::to_text(*info),
              R"({"known":{"title":"A: B","playResX":"1280"},"other":{"Z":"2","b":"1"}})");
    EXPECT_EQ(*json::to_text(AssScriptInfo{}), R"({"known":{},"other":{}})");
    EXPECT_EQ(json::from_text<AssScriptInfo>("{}"), AssScriptInfo{});
    const auto refused = json::from_text<AssScriptInfo>(R"({"known":{"PlayResX":"640"}})");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("unknown variant `PlayResX`"), std::string::npos)
        << refused.error().to_string();
    const auto tree = json::parse_value(R"({"known":{"PlayResX":"640"}})");
    EXPECT_FALSE(json::from_value<AssScriptInfo>(*tree));
    EXPECT_TRUE(json::from_text<AssScriptInfo>(R"({"other":{"PlayResX":"640"}})"));
    EXPECT_FALSE(json::from_text<AssScriptInfo>(R"({"known":{"title":1}})"));
    EXPECT_FALSE(json::from_text<AssScriptInfo>(R"({"other":{},"other":{}})"));
    // A value tree round trip keeps the enumeration's order, not the names' alphabet.
    const auto value = json::to_value(*info);
    EXPECT_EQ(json::from_value<AssScriptInfo>(*value), info);
}

TEST(AssAuxSections, JsonForm) {
    EXPECT_EQ(*json::to_text(*json::from_text<AssAuxSections>("{}")),
              R"({"fonts":[],"graphics":[],"aegisub_garbage":{},"aegisub_extradata":[]})");
    EXPECT_FALSE(json::from_text<AssAuxSections>(R"({"fonts":[{"filename":"a.ttf"}]})"));
    const auto aux = json::from_text<AssAuxSections>(
        R"({"aegisub_garbage":{"b":"1","B":"2","b":"3"},"fonts":[{"uu_data":"x","filename":"a.ttf"}]})");
    ASSERT_TRUE(aux);
    EXPECT_EQ(*json::to_text(*aux),
              R"({"fonts":[{"filename":"a.ttf","uu_data":"x"}],"graphics":[],)"
              R"("aegisub_garbage":{"B":"2","b":"3"},"aegisub_extradata":[]})");
}

}  // namespace
}  // namespace tavik::types::caption
