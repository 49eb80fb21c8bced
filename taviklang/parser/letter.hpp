#pragma once
// Character classes of the timeline language that Unicode defines, and the
// UTF-8 decoding they are applied through.

#include <cstddef>
#include <string_view>
#include <utility>

namespace taviklang::parser {

// General category L (Lu, Ll, Lt, Lm, Lo): the letters an identifier may use.
// Digits, marks, letter-like numerals and the underscore are not letters.
bool is_letter(char32_t code_point);

// The White_Space property: ASCII blanks, no-break space, the Unicode spaces
// and line separators.
bool is_white_space(char32_t code_point);

// Decodes one UTF-8 character at `at`; 0 bytes when the text is malformed
// there (or `at` is `end`).
std::pair<char32_t, std::size_t> decode_utf8(const char* at, const char* end);

// `text` without White_Space characters at either end. Malformed bytes are
// kept as they are: they are not white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace taviklang::parser
