#pragma once
// Small helpers the font modules share.

#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace tavik::fonts {

// A-Z lowered, every other byte kept.
std::string ascii_lower(std::string text);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// An I/O failure as the application error: "{what}: {message} (os error N)".
TavikError io_error(const std::error_code& ec, const std::string& what);

}  // namespace tavik::fonts
