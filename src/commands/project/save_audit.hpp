#pragma once
// Append-only audit text files that rotate once into a single older file.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tavik::commands::project::save_audit {

// Past this size the file is renamed to *.log.1 before the next append.
inline constexpr std::uintmax_t ROTATE_BYTES = 1'048'576;

// Rotates `path` when it is larger than ROTATE_BYTES (replacing an older
// rotated file), then appends `line` and a newline. Never fails its caller:
// a failure is logged at debug level.
void append(const std::filesystem::path& path, std::string_view line);

}  // namespace tavik::commands::project::save_audit
