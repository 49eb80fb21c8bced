#pragma once
// Text quoted as the debug form of a string shows it, for messages that
// name outside text: in double quotes, with quotes and backslashes escaped,
// \t, \r, \n and \0 as such, and other control characters (C0, DEL and the
// C1 range) as \u{hex}; everything else kept byte for byte.

#include <string>
#include <string_view>

namespace tavik::utils {

std::string debug_quoted(std::string_view text);

// The same form (debug_quoted stays one function, so that it can be passed
// as one), with the code points `also_escape` picks written as
// \u{hex} too: messages that must not show invisible or combining
// characters raw (a format character, a no-break space) pass the
// Unicode-category test of their own. Bytes that are not well-formed UTF-8
// are kept as they are and never reach the test.
using EscapeAlso = bool (*)(char32_t code_point);
std::string debug_quoted_escaping(std::string_view text, EscapeAlso also_escape);

}  // namespace tavik::utils
