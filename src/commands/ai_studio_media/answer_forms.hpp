#pragma once
// The forms the AI studio media commands answer in: a path as the page
// reads it, and a file-system failure as the application error.

#include <filesystem>
#include <string>
#include <system_error>

#include "base/error.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::ai_studio_media {

// The path's bytes read as UTF-8, invalid sequences replaced.
inline std::string path_answer(const std::filesystem::path& path) { return utils::lossy_utf8(path.native()); }

inline TavikError io_failure(const std::error_code& ec) { return TavikError::from_io(ec, ec.message()); }

}  // namespace tavik::commands::ai_studio_media
