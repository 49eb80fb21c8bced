#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace tavik::html_engine {

// Writes the bytes to a temporary file beside `path`, syncs it and renames
// it over `path`; false (and no file left behind) on any failure.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tavik::html_engine
