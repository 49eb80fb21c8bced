#pragma once
// Prints a syntax tree as timeline-language text in the one canonical form:
// 4-space indentation, fixed block and key order, comments kept at the level
// of top-level blocks. What `print` writes reads back to the same tree.
//
//   std::string text = print(file);   // "" for an empty file, else ends in "\n"

#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/document.hpp"

namespace taviklang::printer {

std::string print(const ast::TavikFile& file);

// Backslash, quote, LF, CR and TAB escaped; every other byte kept.
std::string escape_str(std::string_view text);
// Bare when the text is one identifier of the grammar, else quoted.
std::string print_ident_or_string(std::string_view text);

// The value forms every block printer shares.
// Shortest round-trip decimal without exponent; NaN, inf, and -inf as a
// number literal the readers turn back into negative infinity.
void append_number(std::string& out, double value);
// A whole value as a 64-bit integer (saturating, -0 as 0); else a number.
void append_whole_number(std::string& out, double value);
void append_dimension(std::string& out, const ast::DimensionValue& value);

void print_track(const ast::TrackBlock& track, std::string& out);
void print_clip(const ast::ClipNode& clip, std::string& out);
void print_transition(const ast::TransitionNode& transition, std::string_view indent, std::string& out);

// `// text` lines, and comments spliced onto the line just written.
void emit_leading_comments(const std::vector<std::string>& comments, std::string& out);
void splice_block_trailing(std::string& out, const std::vector<std::string>& comments);

}  // namespace taviklang::printer
