#pragma once
// Comparing a path with a deleted file or folder, either of which may no
// longer exist: literally first, then with symbolic links resolved in the
// deepest ancestor that still exists.

#include <filesystem>
#include <optional>

namespace tavik::commands::project::trash_paths {

// Whether `path` is `other` or lies inside it (not the other way round).
bool same_logical_path(const std::filesystem::path& path, const std::filesystem::path& other);

// The deepest existing ancestor made canonical, with the missing tail
// appended as written; nothing for a path without a parent or a name, or
// when that ancestor cannot be resolved.
std::optional<std::filesystem::path> normalize(const std::filesystem::path& path);

}  // namespace tavik::commands::project::trash_paths
