#include "caption/diagnostics.hpp"

#include <string>

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::caption {
namespace {

TEST(CaptionImportWarning, JsonForm) {
    EXPECT_EQ(*json::to_text(CaptionImportWarning{std::nullopt, WarningKind::EncodingFallback, "x"}),
              R"({"kind":"encoding_fallback","detail":"x"})");
    EXPECT_EQ(*json::to_text(CaptionImportWarning{0, WarningKind::InvalidRegionRef, "y"}),
              R"({"line":0,"kind":"invalid_region_ref","detail":"y"})");
    const auto nulled = json::from_text<CaptionImportWarning>(R"({"detail":"d","line":null,"kind":"empty_cue_text","extra":1})");
    ASSERT_TRUE(nulled);
    EXPECT_EQ(*json::to_text(*nulled), R"({"kind":"empty_cue_text","detail":"d"})");
    for (const char* bad : {R"({"kind":"InvalidColor","detail":"d"})", R"({"kind":"Invalid_color","detail":"d"})",
                            R"({"kind":"invalid_color"})", R"({"line":-1,"kind":"invalid_color","detail":"d"})",
                            R"({"line":4294967296,"kind":"invalid_color","detail":"d"})",
                            R"({"line":1,"line":2,"kind":"invalid_color","detail":"d"})"}) {
        EXPECT_FALSE(json::from_text<CaptionImportWarning>(bad)) << bad;
    }
    const auto unknown = json::from_text<CaptionImportWarning>(R"({"kind":"nope","detail":"d"})");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().to_string().find("`unknown_style_ref`"), std::string::npos);
    EXPECT_NE(unknown.error().to_string().find("`invalid_region_ref`"), std::string::npos);
}

TEST(CaptionImportWarning, EveryKindRoundTrips) {
    for (const auto& v : json::Codec<WarningKind>::variants) {
        const std::string text = "\"" + std::string(v.name) + "\"";
        EXPECT_EQ(json::from_text<WarningKind>(text), v.value);
        EXPECT_EQ(json::to_text(v.value), text);
    }
    EXPECT_EQ(json::Codec<WarningKind>::variants.size(), 14U);
}

TEST(WarningCollector, KeepsEveryFindingInRaisingOrder) {
    WarningCollector c;
    c.push(std::nullopt, WarningKind::EncodingFallback, "decoded as windows-1252");
    c.push(3, WarningKind::NonStandardTimecode, "same");
    c.push(3, WarningKind::NonStandardTimecode, "same");
    const auto list = std::move(c).into_warnings();
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].kind, WarningKind::EncodingFallback);
    EXPECT_EQ(list[1], list[2]);
}

}  // namespace
}  // namespace tavik::caption
