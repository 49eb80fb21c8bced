#include "types/caption/inline/layout.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tavik::types::caption::inline_tags {
namespace {

InlineLayout apply_all(std::string_view block) {
    InlineLayout layout;
    for (std::string_view token : top_level_override_tokens(block)) apply_layout_tag(token, layout);
    return layout;
}

TEST(InlineLayout, TokensSplitOnlyOutsideParentheses) {
    EXPECT_EQ(top_level_override_tokens("\\an8\\pos(10,20)\\t(\\pos(1,1))"),
              (std::vector<std::string_view>{"an8", "pos(10,20)", "t(\\pos(1,1))"}));
    EXPECT_EQ(top_level_override_tokens("lead\\b1\\\\ i1 \\"),
              (std::vector<std::string_view>{"b1", "", "i1", ""}));
    // An unbalanced ")" does not drive the depth below zero.
    EXPECT_EQ(top_level_override_tokens("))\\a\\b"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(top_level_override_token_ranges("x\\ab\\c"),
              (std::vector<TokenRange>{{2, 4}, {5, 6}}));
}

TEST(InlineLayout, OnlyTheFirstTagOfEachKindCounts) {
    const InlineLayout layout = apply_all("\\pos(1,2)\\move(0,0,5,5)\\an7\\an2\\org(320,240)\\org(1,1)");
    EXPECT_EQ(layout.placement, AssPlacement(AssPos{1, 2}));
    EXPECT_EQ(layout.alignment, 6);
    EXPECT_EQ(layout.origin, (std::pair{320.0, 240.0}));
    // An invalid first \an still takes the line's one alignment tag.
    EXPECT_EQ(apply_all("\\an0\\an5").alignment, kNoAlignment);
    EXPECT_TRUE(apply_all("\\an0\\an5").alignment_seen);
}

TEST(InlineLayout, AlignmentNumbering) {
    const std::pair<const char*, std::uint8_t> cases[] = {
        {"an1", 0},   {"an9", 8},   {"an +5", 4}, {"an10", kNoAlignment},
        {"an", kNoAlignment},       {"an-1", kNoAlignment}, {"an256", kNoAlignment},
        {"a5", 6},    {"a4", kNoAlignment},     {"a8", kNoAlignment}, {"a9", 3},
        {"a11", 5},   {"a", kNoAlignment},
    };
    for (const auto& [token, index] : cases) {
        SCOPED_TRACE(token);
        InlineLayout layout;
        EXPECT_TRUE(apply_layout_tag(token, layout));
        EXPECT_EQ(layout.alignment, index);
    }
}

TEST(InlineLayout, MalformedPlacementsAreNotLayoutTags) {
    for (const char* token : {"alpha&H80&", "pos(10,20,30)", "pos(10,)", "pos(1e999,0)",
                              "move(0,0,10,10,0)", "move(0,0,10,10,0.5,100)", "org(1)", "Pos(1,2)",
                              "b1"}) {
        SCOPED_TRACE(token);
        InlineLayout layout;
        EXPECT_FALSE(apply_layout_tag(token, layout));
        EXPECT_EQ(layout, InlineLayout{});
    }
    InlineLayout layout;
    EXPECT_TRUE(apply_layout_tag("pos( 10 , 20 )", layout));
    EXPECT_EQ(layout.placement, AssPlacement(AssPos{10, 20}));
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
