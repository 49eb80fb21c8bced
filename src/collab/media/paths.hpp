#pragma once
// Project-relative paths as the server's media index and the shelf spell
// them, and the content digest both sides compare files by.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavik::commands::collab_media {

// Not empty, no leading "/", no "\", no empty segment (so no "//" and no
// trailing "/"), no ".." segment. A "." segment is allowed.
bool is_safe_rel_path(std::string_view text);

// The project-relative path of `path` under `project_folder`, with "/"
// between segments, or none. "${PROJECT}/…" maps into ".tavik/",
// "${WORKSPACE}/…" to the rest, an absolute path below the folder to the
// part below it; URLs, other relative texts, ".." segments, invalid UTF-8
// and results that are not safe give none. Every "\" becomes "/".
std::optional<std::string> rel_path_for(std::string_view path, const std::filesystem::path& project_folder);

// The file's BLAKE3 digest as 64 lower-case hex digits, read in 1 MiB
// chunks. Blocking.
std::expected<std::string, std::error_code> file_content_hash(const std::filesystem::path& path);

}  // namespace tavik::commands::collab_media
