#pragma once
// The wrap style of a caption line: the last \q of the text applies to the
// whole line, also from inside \t (up to seven levels deep), and decides
// what a soft break \n becomes.
//
//   resolve_ass_wrap_style("a\\nb{\\q2}", 0) == 2   // so the \n is a line feed

#include <cstdint>
#include <string_view>

namespace tavik::types::caption::inline_tags {

// `fallback` applies without \q tags and is what an empty \q restores.
std::uint8_t resolve_ass_wrap_style(std::string_view text, std::uint8_t fallback);

// The \q tags of one block (or a transform's inner tags) into `out`; nothing
// once `depth` exceeds the transform nesting limit.
void apply_tokens(std::string_view block, std::uint8_t fallback, std::uint8_t& out, int depth);

}  // namespace tavik::types::caption::inline_tags
