#include "taviklang/parser/syntax_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "taviklang/parser/grammar.hpp"

namespace taviklang::parser {
namespace {

std::string error_text(Rule start, const std::string& text) {
    auto result = run_grammar(start, text);
    if (result) return "matched: " + describe(*result);
    return render_syntax_error(text, result.error());
}

// The worked examples of the error report, byte for byte.
TEST(GrammarErrors, WorkedExamples) {
    EXPECT_EQ(error_text(Rule::file, "hello"),
              " --> 1:1\n  |\n1 | hello\n  | ^---\n  |\n  = expected file");
    EXPECT_EQ(error_text(Rule::file, "project x {}"),
              " --> 1:1\n  |\n1 | project x {}\n  | ^---\n  |\n  = expected file");
    EXPECT_EQ(error_text(Rule::file, "project {}\nasset a { type: video }\nstray\n"),
              " --> 3:1\n  |\n3 | stray\n  | ^---\n  |\n  = expected EOI or top_level");
    EXPECT_EQ(error_text(Rule::file, std::string(11, '\n') + "project { x: ] }"),
              "  --> 12:14\n   |\n12 | project { x: ] }\n   |              ^---\n   |\n   = expected prop_value");
    EXPECT_EQ(error_text(Rule::file, "project {\n\t\tx: ]\n}"),
              " --> 2:6\n  |\n2 | \t\tx: ]\n  | \t\t   ^---\n  |\n  = expected prop_value");
    EXPECT_EQ(error_text(Rule::property, "\nx: 1"),
              " --> 1:1\n  |\n1 | \xE2\x90\x8A\n  | ^---\n  |\n  = expected ident");
    EXPECT_EQ(error_text(Rule::property, "\r\nx"),
              " --> 1:1\n  |\n1 | \xE2\x90\x8D\xE2\x90\x8A\n  | ^---\n  |\n  = expected ident");
}

TEST(GrammarErrors, ColumnsCountCharactersAndListsJoinAsWritten) {
    // Two-byte letters before the failure count one column each.
    EXPECT_EQ(error_text(Rule::file, "asset größe { ä: ] }"),
              " --> 1:18\n  |\n1 | asset größe { ä: ] }\n  |                  ^---\n  |\n  = expected prop_value");
    // A clip entry that nothing accepts: clip_inner stands for its failed
    // alternatives.
    const std::string text = "track {\n  clip {\n    bogus {}\n  }\n}";
    EXPECT_EQ(error_text(Rule::file, text),
              " --> 3:5\n  |\n3 |     bogus {}\n  |     ^---\n  |\n  = expected clip_inner");
}

TEST(SyntaxErrorText, MessageForms) {
    SyntaxFailure failure;
    EXPECT_EQ(syntax_error_message(failure), "unknown parsing error");
    failure.expected = {Rule::string, Rule::number, Rule::ident};
    EXPECT_EQ(syntax_error_message(failure), "expected string, number, or ident");
    failure.unexpected = {Rule::EOI};
    EXPECT_EQ(syntax_error_message(failure), "unexpected EOI; expected string, number, or ident");
    failure.expected.clear();
    failure.unexpected = {Rule::EOI, Rule::boolean};
    EXPECT_EQ(syntax_error_message(failure), "unexpected EOI or boolean");
}

TEST(SyntaxErrorText, LineAndColumn) {
    const std::pair<std::string, LineColumn> cases[] = {
        {"", {1, 1}},
        {"ab", {1, 3}},
        {"a\nb", {2, 2}},
        {"a\r\nb", {2, 2}},
        {"a\rb", {1, 4}},     // a lone carriage return is a character
        {"a\r", {1, 3}},      // the break is not complete before the position
        {"\xC3\xA4x", {1, 3}},  // one two-byte character
    };
    for (const auto& [text, at] : cases) EXPECT_EQ(line_column(text, text.size()), at) << text;
}

}  // namespace
}  // namespace taviklang::parser
