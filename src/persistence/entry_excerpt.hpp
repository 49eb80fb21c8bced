#pragma once
// Error texts that quote a project file. Such a file is outside input: it
// may be one line of hundreds of megabytes or not text at all, and an error
// goes to the page as JSON, which must be UTF-8. So an error quotes at most
// a short, valid UTF-8 excerpt.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::commands::project {

inline constexpr std::size_t kErrorExcerptBytes = 480;

// `text` as UTF-8 (invalid bytes replaced by U+FFFD); past `max_bytes` it is
// cut and ends with "… (N more bytes)".
std::string error_excerpt(std::string_view text, std::size_t max_bytes = kErrorExcerptBytes);

}  // namespace tavik::commands::project
