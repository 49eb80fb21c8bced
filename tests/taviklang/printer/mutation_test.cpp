// Random byte edits of the golden inputs never crash the reader: each edited
// text gives a tree, which prints and reads back to itself, or an error.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"
#include "taviklang/printer/golden_cases.hpp"

namespace taviklang::printer {
namespace {

std::vector<std::string> golden_texts() {
    std::vector<std::string> texts;
    for (const GoldenCase& c : load_cases()) {
        texts.push_back(c.input);
        if (!c.expected.starts_with("error: ")) texts.push_back(c.expected);
    }
    return texts;
}

TEST(Mutation, EditedGoldenTextsGiveATreeOrAnError) {
    const std::vector<std::string> corpus = golden_texts();
    ASSERT_FALSE(corpus.empty());
    std::mt19937 rng(7);
    const std::string interesting = "{}[]:@\"\\/%-.,\n 0123456789sf";
    int trees = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = corpus[rng() % corpus.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !text.empty(); --edits) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0: text[at] = static_cast<char>(rng() % 2 ? interesting[rng() % interesting.size()] : rng()); break;
                case 1: text.erase(at, 1 + rng() % 8); break;
                default: text.insert(at, 1, interesting[rng() % interesting.size()]); break;
            }
        }
        auto file = parser::parse(text);
        if (!file) continue;
        ++trees;
        const std::string printed = print(*file);
        auto again = parser::parse(printed);
        ASSERT_TRUE(again.has_value()) << again.error().to_string() << "\n--- printed from:\n" << text;
        EXPECT_EQ(print(*again), printed);
    }
    EXPECT_GT(trees, 100);
}

}  // namespace
}  // namespace taviklang::printer
