#pragma once
// The line breaks a caption writer must not copy into a file: in every
// format a break inside a field starts a new field or line, and a blank line
// ends a cue or block. CR LF and a lone CR count as breaks, as the readers
// take them.

#include <string>
#include <string_view>
#include <vector>

namespace tavik::caption::io {

// The value on one line: every line break becomes a space.
std::string one_line(std::string_view text);

// The text's lines without the blank ones (empty or only blanks).
std::vector<std::string_view> non_blank_lines(std::string_view text);

}  // namespace tavik::caption::io
