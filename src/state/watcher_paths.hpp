#pragma once
// How the project and workspace watchers show a path in their logs and
// events.

#include <filesystem>
#include <string>

#include "utils/utf8.hpp"

namespace tavik::state {

// The path's bytes as UTF-8, invalid sequences replaced.
inline std::string path_text(const std::filesystem::path& path) { return utils::lossy_utf8(path.native()); }

}  // namespace tavik::state
