#pragma once
// The file work of moving a project folder into the managed projects folder:
// its identity for import de-duplication, the copies (keeping every file's
// modification time), and the removal of moved media from the source. All
// blocking; callers run them on the blocking pool.
//
//   copy_dir_recursive_blocking(src / ".tavik", staging / ".tavik", false);
//   copy_workspace_media(src, staging);                 // follows links
//   auto kept = remove_moved_media(src, final_folder);  // changed files stay

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavik::commands::project {

struct WorkspaceImportIdentity {
    std::string import_key;    // "workspace:" + canonical source folder
    std::string request_hash;  // BLAKE3 of the identity files, hex
};

// The identity of the workspace at `source`: its `.tavik` text files and
// meta.json files outside git, cache, autosave and describe folders, hashed
// as path, NUL, contents in path order. Io "resolve {}: {}", "hash {}: {}",
// "read {}: {}".
Result<WorkspaceImportIdentity> workspace_import_identity(const std::filesystem::path& source);

// Failure text of the copy and removal helpers: where and why.
using CopyResult = std::expected<void, std::string>;

// Copies the folder `source` into `destination` (created with its parents),
// each file with its permission bits and modification time. Without
// `follow_links`, links are skipped; with it, they are copied as what they
// name (dangling ones skipped), but a link to a folder that contains the
// source or the destination, to the home folder, or to a folder already
// on the way down is refused before anything is copied through it.
CopyResult copy_dir_recursive_blocking(const std::filesystem::path& source, const std::filesystem::path& destination,
                                       bool follow_links);

// Everything at the top of `source` except `.tavik`, into `destination`,
// following links (with the refusals above).
CopyResult copy_workspace_media(const std::filesystem::path& source, const std::filesystem::path& destination);

// Sets the modification time of `destination` to that of `source`
// (following links); the access time stays. Failures are ignored.
void preserve_file_mtime(const std::filesystem::path& source, const std::filesystem::path& destination);

// Deletes from `source` every file (and link) outside `.tavik` folders
// whose copy in `copied` has the size and modification time the source has
// now; folders stay. Answers the source-relative paths it kept because they
// changed after the copy or have no copy. The first failure ends the walk.
std::expected<std::vector<std::string>, std::string> remove_moved_media(const std::filesystem::path& source,
                                                                        const std::filesystem::path& copied);

// Rewrites the import records of `<dot folder>/assets-meta` that link a
// file into the project ("link" with a project-relative path) as
// "reference" records without one. Other records, and files that are not
// records, stay byte for byte.
Result<void> migrate_legacy_link_records(const std::filesystem::path& dot_folder);

}  // namespace tavik::commands::project
