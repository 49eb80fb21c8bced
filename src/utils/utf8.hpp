#pragma once
// Bytes shown as text where they need not be UTF-8 (paths, file names).

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::utils {

// Bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// How far `bytes` is well-formed UTF-8: `complete` bytes hold whole
// characters. When `invalid` is false and `complete` falls short of the
// end, the rest (at most three bytes) begins a character that is cut off:
// a reader that takes text in blocks carries it into the next block.
struct Utf8Prefix {
    std::size_t complete = 0;
    bool invalid = false;
};
Utf8Prefix utf8_prefix(std::string_view bytes);

// The Unicode scalar values in well-formed UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The byte offset of the `characters`-th character of well-formed UTF-8
// text, or its size when it holds fewer.
std::size_t utf8_offset(std::string_view text, std::size_t characters);

// Whether UTF-8 text holds a control character: U+0000 to U+001F, U+007F or
// U+0080 to U+009F (C2 80 to C2 9F), none of which a name or id shows.
bool has_control_character(std::string_view text);

}  // namespace tavik::utils
