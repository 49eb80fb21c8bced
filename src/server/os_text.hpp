#pragma once
// The text of an operating-system error number, for the file failures of the
// downloads.

#include <string>
#include <system_error>

namespace tavik::server {

inline std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace tavik::server
