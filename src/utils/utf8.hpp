#pragma once
// Bytes shown as text where they need not be UTF-8 (paths, file names).

#include <string>
#include <string_view>

namespace tavik::utils {

// Bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tavik::utils
