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

// The three documents of the storage shelf, which neither media command
// ever sends or fetches.
bool is_storage_document(std::string_view key);

// Whether a key that a server listing or a peer's document names may be
// written into the project: a safe key without "." segments that lies
// outside ".tavik", or under one of the folders the upload side produces
// (".tavik/ai-studio/media/", ".tavik/storage/" but not its documents,
// ".tavik/fonts/", ".tavik/luts/", ".tavik/cache/sync/"). The project's own
// records (".tavik/project.tavik", ".tavik/meta.json", the history store)
// are never a download's destination.
bool is_downloadable_key(std::string_view key);

// Whether `destination`, once its missing folders are made, stays inside
// `root`: the deepest folder on its way that exists already is resolved
// through every link and must lie within the resolved root, so a linked
// folder in the project cannot carry the file elsewhere. Blocking.
bool lands_inside(const std::filesystem::path& root, const std::filesystem::path& destination);

// The file's BLAKE3 digest as 64 lower-case hex digits, read in 1 MiB
// chunks. Blocking.
std::expected<std::string, std::error_code> file_content_hash(const std::filesystem::path& path);

}  // namespace tavik::commands::collab_media
