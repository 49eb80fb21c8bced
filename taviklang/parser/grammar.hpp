#pragma once
// Runs the timeline-language grammar over a text from any of its rules. The
// parse entry starts it from `file`; tests and tools may start elsewhere.

#include <expected>
#include <string>

#include "taviklang/parser/parse_tree.hpp"
#include "taviklang/parser/rule.hpp"
#include "taviklang/parser/syntax_error.hpp"

namespace taviklang::parser {

// The node tree of the start rule's match, or where and why it failed. Like
// any rule, the start rule need not reach the end of the text; `file` ends in
// the end of input. No call or depth limit is set: no rule of the grammar
// calls itself, so the nesting of any match is bounded by the grammar. A text
// longer than kMaxGrammarText, or one that would make more nodes, fails at
// its first byte with no rule expected.
std::expected<ParseTree, SyntaxFailure> run_grammar(Rule start, std::string text);

}  // namespace taviklang::parser
