#pragma once
// Bringing the bin directories inside the project folder in line with the
// bins of the media pool: creating, moving, merging and removing them, each
// change written to the media audit log. The names the directories take are
// folder_dirs.hpp.

#include <filesystem>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "types/media.hpp"

namespace tavik::commands::project {

// A path that moved on disk: (old absolute path, new absolute path).
using FolderMove = std::pair<std::filesystem::path, std::filesystem::path>;

// Brings the bin directories below `root` from the tree `old_folders` to
// `new_folders`: creates the directories of new bins (shallowest first),
// moves those of renamed or re-parented bins (merging into a directory that
// already exists, never replacing an entry), and removes the directories of
// removed bins when they are empty (deepest first; a directory that still
// holds files stays). Answers every path that moved, in order, so callers
// can follow them in media paths and the bin index: directory renames,
// entries moved by merges, and (duplicate, kept) for identical files a merge
// found and deleted. A failure while creating or moving puts the moves made
// so far back (newest first) and answers the failure, extended when an old
// place is now occupied or a way back fails. Nothing on disk changes when a
// bin's directory cannot be derived. Blocking.
Result<std::vector<FolderMove>> reconcile_folder_dirs(const std::filesystem::path& root,
                                                      const std::vector<types::MediaFolder>& old_folders,
                                                      const std::vector<types::MediaFolder>& new_folders);

// Pours `source_dir` into `target_dir`: subfolders into existing subfolders
// recursively, files identical to the target's file of the same name (size
// and bytes) noted in `same` as (entry, target entry) and left in place,
// everything else renamed to a free name in the target and appended to
// `moved`. The source folders themselves stay. Blocking.
Result<void> merge_dir_into(const std::filesystem::path& source_dir, const std::filesystem::path& target_dir,
                            std::vector<FolderMove>& moved, std::vector<FolderMove>& same);

}  // namespace tavik::commands::project
