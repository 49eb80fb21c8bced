#pragma once
// The few file-system steps of HTML overlay documents, with the system's
// error text ("No such file or directory (os error 2)") as Io, or DiskFull
// for a full disk. All blocking: run them on the blocking pool.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace tavik::overlay_graphic::files {

TavikError io_error(const std::error_code& ec);

// The absolute path with links, "." and ".." resolved; Io when any part is missing.
Result<std::filesystem::path> canonical(const std::filesystem::path& path);

// Whether anything exists at `path` (links followed).
Result<bool> exists(const std::filesystem::path& path);

// Creates `path` exclusively (never following a link there or replacing a
// file) and writes `bytes` into it; a partly written file is removed again.
Result<void> write_new(const std::filesystem::path& path, std::string_view bytes);

// Removes the file at `path`.
Result<void> remove_file(const std::filesystem::path& path);

}  // namespace tavik::overlay_graphic::files
