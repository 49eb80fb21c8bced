#pragma once
// What the trash may touch. Delete targets come from the page or the agent,
// manifests from disk: both are outside input, so every path is confined to
// the project root, kept out of the managed `.tavik` folder (except the
// shelf below `.tavik/storage/`), and walked without ever passing through a
// symbolic link.

#include <filesystem>
#include <vector>

#include "persistence/trash/trash_manifest.hpp"
#include "base/error.hpp"

namespace tavik::commands::project::trash_validation {

// Whether `path` lies strictly below `root` and every folder from the root
// down to it (to its parent when `missing_tail`) is a real folder, not a
// link. With `missing_tail`, a folder that does not exist yet ends the walk
// with true; the final component itself is never examined then.
bool path_components_are_safe(const std::filesystem::path& root, const std::filesystem::path& path,
                              bool missing_tail);

// Whether a manifest read from `operation_dir` may be acted on for the
// canonical `project_root`: schema, root, folder and every entry checked.
bool manifest_is_safe(const std::filesystem::path& operation_dir, const trash_manifest::TrashManifest& manifest,
                      const std::filesystem::path& project_root);

// The targets a delete of `sources` moves, in move order: checked, made
// canonical up to their final component (a link stays the link), without
// repeats, fewest components first, and without anything inside a folder
// that is deleted too. `root` is canonical.
Result<std::vector<std::filesystem::path>> validate_sources(const std::filesystem::path& root,
                                                            const std::vector<std::filesystem::path>& sources);

// Whether `.tavik` and `.tavik/trash` below the canonical root are real
// folders wherever they exist: a link there would carry deleted files out
// of the project.
bool trash_folders_are_safe(const std::filesystem::path& root);

// A path the trash may restore onto or delete: below the root, and inside
// `.tavik` only as shelf media (`.tavik/storage/<something>`).
bool is_deletable_target(const std::filesystem::path& root, const std::filesystem::path& target);

}  // namespace tavik::commands::project::trash_validation
