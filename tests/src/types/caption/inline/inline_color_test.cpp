#include "types/caption/inline/inline_color.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace tavik::types::caption::inline_tags {
namespace {

struct ApplyCase {
    const char* value;
    const char* before;
    const char* fallback;
    bool applied;
    const char* after;
};

TEST(InlineColor, ColourTagsReadBlueFirstAndKeepTheRunAlpha) {
    const ApplyCase cases[] = {
        {"&H0000FF&", "#FFFFFF", "#000000", true, "#FF0000"},
        {"&h0000ff", "#FFFFFF", "#000000", true, "#FF0000"},
        {"0000FF", "#FFFFFF", "#000000", true, "#FF0000"},
        {"#0000FF", "#FFFFFF", "#000000", true, "#FF0000"},
        {"  &HFF&  ", "#FFFFFF", "#000000", true, "#FF0000"},
        {"#FF0000", "#FFFFFF", "#000000", true, "#0000FF"},
        {"&HFF0000&", "#AABBCC80", "#000000", true, "#0000FF80"},
        {"&HFF0000&", "#AABBCC", "#000000", true, "#0000FF"},
        // An empty value restores the fallback verbatim, eight digits and all.
        {"", "#123456", "#FFFFFFFF", true, "#FFFFFFFF"},
        {"  ", "#123456", "#abcdef", true, "#abcdef"},
        // Refused values leave the run colour alone.
        {"&H00FFFFFF&", "#123456", "#000000", false, "#123456"},
        {"&H&", "#123456", "#000000", false, "#123456"},
        {"&HGG0000&", "#123456", "#000000", false, "#123456"},
        {"&H\xC3\xA9&", "#123456", "#000000", false, "#123456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " on " + c.before);
        std::string run = c.before;
        EXPECT_EQ(apply_color_to(c.value, run, c.fallback), c.applied);
        EXPECT_EQ(run, c.after);
    }
}

TEST(InlineColor, AlphaTagsAreTransparency) {
    const ApplyCase cases[] = {
        {"&H80&", "#FF0000", "#000000", true, "#FF00007F"},
        {"&H00&", "#FF0000", "#000000", true, "#FF0000"},
        {"&HFF&", "#FF0000", "#000000", true, "#FF000000"},
        {"&H80&", "#ABC", "#000000", true, "#FFFFFF7F"},
        {"", "#FF000010", "#00000080", true, "#FF000080"},
        {"&H100&", "#FF0000", "#000000", false, "#FF0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " on " + c.before);
        std::string run = c.before;
        EXPECT_EQ(apply_alpha_to_color(c.value, run, c.fallback), c.applied);
        EXPECT_EQ(run, c.after);
    }
}

TEST(InlineColor, ParseAssHexPadsAndUpperCases) {
    EXPECT_EQ(parse_ass_hex("&hff&", 6), "0000FF");
    EXPECT_EQ(parse_ass_hex("#a", 2), "0A");
    EXPECT_EQ(parse_ass_hex("&H&", 6), std::nullopt);
    EXPECT_EQ(parse_ass_hex("1234567", 6), std::nullopt);
    EXPECT_EQ(parse_ass_hex("&H-1&", 6), std::nullopt);
}

TEST(InlineColor, ChannelsReadWithDefaults) {
    EXPECT_EQ(css_alpha("#FF000080"), 128);
    EXPECT_EQ(css_alpha("FF000080"), 128);
    EXPECT_EQ(css_alpha("#FF0000"), 255);
    EXPECT_EQ(css_alpha("#FF00008"), 255);
    EXPECT_EQ(css_alpha("#FF0000G0"), 255);
    EXPECT_EQ(css_rgb("#12345"), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(css_rgb("#1234567"), (std::array<std::uint8_t, 3>{0x12, 0x34, 0x56}));
    EXPECT_EQ(css_rgb("#abcdef"), (std::array<std::uint8_t, 3>{0xAB, 0xCD, 0xEF}));
}

TEST(InlineColor, InterpolationTruncatesAndSaturates) {
    EXPECT_EQ(interpolate_css_color("#000000", "#FFFFFF", 0.5F), "#7F7F7F");
    EXPECT_EQ(interpolate_css_color("#FF000000", "#FF0000FF", 0.5F), "#FF00007F");
    EXPECT_EQ(interpolate_css_color("#000000", "#808080", 2.0F), "#FFFFFF");
    EXPECT_EQ(interpolate_css_color("#808080", "#000000", 2.0F), "#000000");
    EXPECT_EQ(interpolate_css_color("#808080", "#000000", std::nanf("")), "#00000000");
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
