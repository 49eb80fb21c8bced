#include "graphics/graphic_anchor.hpp"

#include <gtest/gtest.h>

namespace tavik::graphic_anchor {
namespace {

TEST(GraphicAnchorText, ParseAndFormat) {
    const std::string id = "3f2c0000-0000-4000-8000-000000000001";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"clip:" + id + "@12.5", "clip:" + id + "@12.500"},
        {"  clip: {3F2C0000-0000-4000-8000-000000000001} @ -1e-3 ", "clip:" + id + "@-0.001"},
        {"clip:3f2c0000000040008000000000000001@+2", "clip:" + id + "@2.000"},
        {"word:urn:uuid:" + id + "#+4", "word:" + id + "#4"},
        {"word:" + id + "#18446744073709551615", "word:" + id + "#18446744073709551615"},
        {"word:" + id + "#18446744073709551616", std::nullopt},
        {"word:" + id + "#-1", std::nullopt},
        {"word:" + id + "#", std::nullopt},
        {"clip:" + id + "@inf", std::nullopt},
        {"clip:" + id, std::nullopt},
        {"clip:x@1", std::nullopt},
        {"Clip:" + id + "@1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, canonical] : cases) {
        auto anchor = Anchor::parse(text);
        EXPECT_EQ(anchor ? std::optional(anchor->format()) : std::nullopt, canonical) << text;
    }
}

TEST(GraphicAnchorText, Samples) {
    EXPECT_EQ(format_samples({{0.5, 0.4375, 0.25}, {0.5416, 0.43906, 0.2507}}), "0.500,0.4375,0.2500;0.542,0.4391,0.2507");
    EXPECT_EQ(parse_samples(" 0.5 ,0.25,0.75,extra;1,2;x,1,2;3,nan,1;4,5,6"),
              (std::vector<Sample>{{0.5, 0.25, 0.75}, {4, 5, 6}}));
    EXPECT_TRUE(parse_samples("").empty());
}

}  // namespace
}  // namespace tavik::graphic_anchor
