#pragma once
// Where and why a grammar run failed, and the six-line text users see for it:
//
//   --> 3:5
//    |
//  3 |     clip {
//    |     ^---
//    |
//    = expected EOI or top_level

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/parser/rule.hpp"

namespace taviklang::parser {

struct SyntaxFailure {
    std::size_t position = 0;      // byte offset of the furthest failure
    std::vector<Rule> expected;    // sorted by rule number, no repeats
    std::vector<Rule> unexpected;  // sorted by rule number, no repeats

    friend bool operator==(const SyntaxFailure&, const SyntaxFailure&) = default;
};

struct LineColumn {
    std::size_t line = 1;    // 1 + line breaks before the position (LF or CRLF)
    std::size_t column = 1;  // 1 + characters since the last break

    friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

// `position` is a byte offset into `text`, at most its length. Characters are
// counted as UTF-8 lead bytes, so a stray continuation byte adds no column.
LineColumn line_column(std::string_view text, std::size_t position);

// The six lines joined by line feeds, without a final one. `text` is the text
// the grammar ran over (comments already blanked).
std::string render_syntax_error(std::string_view text, const SyntaxFailure& failure);

// "expected a, b, or c", "unexpected x; expected y" … as the last line says.
std::string syntax_error_message(const SyntaxFailure& failure);

}  // namespace taviklang::parser
