#pragma once
// Times the auto-save records show the page: RFC 3339 in UTC with the
// numeric offset "+00:00" (not "Z"), fractional seconds only when not zero,
// in 3, 6 or 9 digits.

#include <chrono>
#include <string>

namespace tavik::commands::auto_save {

std::string utc_offset_text(std::chrono::system_clock::time_point at);

}  // namespace tavik::commands::auto_save
