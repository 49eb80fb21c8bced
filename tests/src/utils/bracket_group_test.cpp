// The end of a bracketed group inside a longer text, under both rule sets
// its callers use: kinds matched with no depth limit (a reply's first
// JSON value), and any close with a depth limit (a page's embedded data).

#include "utils/bracket_group.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavik::utils {
namespace {

TEST(BracketGroupEnd, EndsOnePastTheMatchingCloseAndSkipsStrings) {
    const BracketGroupRules any_close{.match_kinds = false, .max_depth = 256};
    const struct Case {
        std::string text;
        std::size_t start;
        std::optional<std::size_t> matched;  // kinds matched, no limit
        std::optional<std::size_t> loose;    // any close, depth 256
    } cases[] = {
        {R"({"a":1} tail)", 0, 7, 7},
        {R"(x = [1,{"b":[2]}];)", 4, 17, 17},
        {R"({"s":"} ] \" {"} after)", 0, 16, 16},  // brackets and an escaped quote inside a string
        {R"({"s":"\\"})", 0, 10, 10},              // an escaped backslash ends before the quote
        {R"({"a":[1,2}]})", 0, std::nullopt, 11},  // a close of the other kind
        {R"({"a":[1,2})", 0, std::nullopt, std::nullopt},  // the text ends first
        {R"({"a":"open)", 0, std::nullopt, std::nullopt},
        {"no group", 0, std::nullopt, std::nullopt},  // the start holds no bracket
        {"{}", 2, std::nullopt, std::nullopt},
        {"", 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bracket_group_end(c.text, c.start), c.matched) << c.text;
        EXPECT_EQ(bracket_group_end(c.text, c.start, any_close), c.loose) << c.text;
    }
}

TEST(BracketGroupEnd, TheDepthLimitCountsOpenBracketsAtOnce) {
    const std::string at_limit = std::string(256, '[') + std::string(256, ']');
    const std::string past_limit = "[" + at_limit + "]";
    const BracketGroupRules limited{.max_depth = 256};
    EXPECT_EQ(bracket_group_end(at_limit, 0, limited), at_limit.size());
    EXPECT_EQ(bracket_group_end(past_limit, 0, limited), std::nullopt);
    // Many groups one after the other are no depth.
    std::string wide = "[";
    for (int i = 0; i < 1000; ++i) wide += "[],";
    wide += "[]]";
    EXPECT_EQ(bracket_group_end(wide, 0, limited), wide.size());
    // No limit: deep nesting costs no stack.
    const std::string deep = std::string(200'000, '{') + std::string(200'000, '}');
    EXPECT_EQ(bracket_group_end(deep, 0), deep.size());
}

}  // namespace
}  // namespace tavik::utils
