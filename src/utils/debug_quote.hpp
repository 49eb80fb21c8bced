#pragma once
// Text quoted as the debug form of a string shows it, for messages that
// name outside text: in double quotes, with quotes and backslashes escaped,
// \t, \r, \n and \0 as such, and other control characters (C0, DEL and the
// C1 range) as \u{hex}; everything else kept byte for byte.

#include <string>
#include <string_view>

namespace tavik::utils {

std::string debug_quoted(std::string_view text);

}  // namespace tavik::utils
