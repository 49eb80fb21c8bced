#pragma once
// Media paths after files of a project folder move: the one normal form in
// which media paths are compared, the rewrite of the media items after a
// move, which items a set of changed paths concerns, and the move that undo
// and redo make for an entry-move action.
//
// Paths are compared component by component (repeated and trailing
// separators do not matter); letter case is never folded.

#include <filesystem>
#include <string>
#include <vector>

#include "persistence/media/media_bin_index_rebind.hpp"
#include "base/error.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::media_actions {

// `path` with "." and ".." resolved lexically, then its deepest existing
// ancestor canonicalised (links followed) and the missing components put
// back; the lexical form when nothing exists or the ancestor does not
// resolve (a dangling link). Touches the disk, never fails.
std::filesystem::path normalized_media_path(const std::filesystem::path& path);

// Moves `from` to `to` without ever replacing an entry: refuses a missing
// source (Io "undo move source not found: {}"), an occupied destination
// (EditRejected "'{}' already exists"), a destination without a parent
// (EditRejected "Undo move destination has no parent") or whose parent is
// not a folder (Io "undo move destination is not a directory: {}"); Io
// "undo move failed: {}" when the rename fails. Equal paths do nothing.
Result<void> move_project_entry_for_history(const std::filesystem::path& from, const std::filesystem::path& to);

// After `from` moved to `to`: the item at `from` takes `to` as its path
// (exactly as given) and its last component as its file name; items below
// `from` keep their names and move along under `to`. Cannot fail.
void update_project_media_paths(types::ProjectState& project, const std::filesystem::path& from,
                                const std::filesystem::path& to);

// The ids, in item order, of the items at or below any of `paths`.
std::vector<utils::Uuid> media_ids_for_changed_paths(const std::vector<types::MediaItem>& items,
                                                     const std::vector<std::filesystem::path>& paths);

}  // namespace tavik::commands::project::media_actions
