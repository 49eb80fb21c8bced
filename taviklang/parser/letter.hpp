#pragma once
// Character classes of the timeline language that Unicode defines.

namespace taviklang::parser {

// General category L (Lu, Ll, Lt, Lm, Lo): the letters an identifier may use.
// Digits, marks, letter-like numerals and the underscore are not letters.
bool is_letter(char32_t code_point);

}  // namespace taviklang::parser
