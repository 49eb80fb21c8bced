// Documents, fragments and one-character mutations of them, each with the
// outcome an independent PEG engine gave for the same grammar: the node tree
// of a match, or the error text of a failure (tests/data/taviklang/README.md).

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "taviklang/parser/grammar.hpp"

namespace taviklang::parser {
namespace {

TEST(GrammarOracle, TreesAndErrorTextsMatchTheTable) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/taviklang/grammar_cases.jsonl");
    ASSERT_TRUE(in) << "missing grammar_cases.jsonl";
    std::string line;
    int cases = 0;
    int failures = 0;
    while (std::getline(in, line)) {
        const nlohmann::json item = nlohmann::json::parse(line);
        const std::string start_name = item.at("start").get<std::string>();
        const std::string text = item.at("text").get<std::string>();
        const RuleInfo* start = find_rule(start_name);
        ASSERT_NE(start, nullptr) << start_name;
        ++cases;
        const auto result = run_grammar(start->rule, text);
        std::string got;
        std::string want;
        if (item.contains("tree")) {
            want = "tree: " + item.at("tree").get<std::string>();
        } else {
            want = "error:\n" + item.at("error").get<std::string>();
        }
        got = result ? "tree: " + describe(*result) : "error:\n" + render_syntax_error(text, result.error());
        if (got != want && ++failures <= 10) {
            ADD_FAILURE() << "start " << start_name << ", text:\n" << text << "\n--- got\n" << got
                          << "\n--- want\n" << want;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << cases << " cases";
    EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace taviklang::parser
