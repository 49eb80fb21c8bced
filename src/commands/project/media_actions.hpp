#pragma once
// Moves of project files and folders made for undo and redo, the media-path
// rewrite that follows them, the media-bin index rebind and the bin folders
// on disk.
//
// The bin index and the bin folders belong to the media bins of a project
// folder; until those are kept on disk both steps have nothing to do, and
// they are seams that the bins install (and tests replace).

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/project/media_bin_index_rebind.hpp"
#include "error.hpp"
#include "types/media.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::media_actions {

// Moves `from` to `to`: refuses a missing source ("undo move source not
// found: {}"), an occupied destination ("'{}' already exists"), a
// destination without a parent ("Undo move destination has no parent") or
// whose parent is not a folder ("undo move destination is not a directory: {}").
Result<void> move_project_entry_for_history(const std::filesystem::path& from, const std::filesystem::path& to);

// Rewrites the file paths of the media items at or under `from` to lie at
// or under `to`. Cannot fail.
void update_project_media_paths(types::ProjectState& project, const std::filesystem::path& from,
                                const std::filesystem::path& to);

}  // namespace tavik::commands::project::media_actions

namespace tavik::commands::project::folder_dirs {

using FolderMove = std::pair<std::filesystem::path, std::filesystem::path>;
using Reconcile = std::function<Result<std::vector<FolderMove>>(
    const std::filesystem::path& root, const std::vector<types::MediaFolder>& old_bins,
    const std::vector<types::MediaFolder>& new_bins)>;
// Makes the bins' folders on disk match the new bins; the moves it made.
Result<std::vector<FolderMove>> reconcile_folder_dirs(const std::filesystem::path& root,
                                                      const std::vector<types::MediaFolder>& old_bins,
                                                      const std::vector<types::MediaFolder>& new_bins);
void set_reconcile(Reconcile reconcile);

}  // namespace tavik::commands::project::folder_dirs
