#include "taviklang/parser/rule.hpp"

#include <gtest/gtest.h>

namespace taviklang::parser {
namespace {

TEST(RuleTable, NumbersNamesAndKinds) {
    EXPECT_EQ(rule_count, 164u);
    EXPECT_EQ(rule_name(Rule::EOI), "EOI");
    EXPECT_EQ(rule_number(Rule::float_), 5u);
    EXPECT_EQ(rule_name(Rule::float_), "float");
    EXPECT_EQ(rule_number(Rule::mosaic_block), 86u);
    EXPECT_EQ(rule_number(Rule::file), 155u);
    EXPECT_EQ(find_rule("float")->rule, Rule::float_);
    EXPECT_EQ(find_rule("float_"), nullptr);
    int silent = 0;
    int atomic = 0;
    for (const RuleInfo& info : rule_table) {
        silent += info.kind == RuleKind::silent;
        atomic += info.kind == RuleKind::atomic;
    }
    EXPECT_EQ(silent, 5);  // WHITESPACE, COMMENT, color_scalar, radius_keyframes, amount_keyframes
    EXPECT_EQ(atomic, 10);
}

}  // namespace
}  // namespace taviklang::parser
