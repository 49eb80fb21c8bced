#pragma once
// Bins of the media pool and the directories that mirror them inside the
// project folder: a bin's directory is its ancestors' names, top first, then
// its own name, one path component each below the project root.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project {

// A bin name as a directory name usable on every system: no characters that
// some file system refuses, white space runs folded to one space, no
// trailing dots or spaces, reserved device names ("CON", "lpt1.txt" …) given
// a trailing "_", "Bin" when nothing is left. Never shortened.
std::string safe_path_component(std::string_view name);

// How many ancestors the bin at `index` has; a bin inside a parent cycle
// counts as deepest of all. Ancestors that are missing end the count.
std::size_t folder_depth(const std::vector<types::MediaFolder>& folders, std::size_t index);

// Makes every bin's name safe and distinct among its siblings ("Clips",
// "Clips (1)" …), shallow bins first and the first of equals keeping its
// name. True when any name changed.
bool coerce_folder_names(std::vector<types::MediaFolder>& folders);

// The bin's directory relative to the project root (empty for none). Fails
// with EditRejected when a bin on the way up is missing or the tree has a
// cycle.
std::expected<std::filesystem::path, TavikError> folder_relative_dir(const std::vector<types::MediaFolder>& folders,
                                                                      const std::optional<utils::Uuid>& folder_id);

// The bin that mirrors `relative_dir` (components top first), made where
// missing: the first bin of each name under the parent found so far, else a
// new one appended to `folders`. The id of the last bin and whether any bin
// was appended; none, with `folders` untouched, for an empty path or when a
// component is not a plain UTF-8 name that `safe_path_component` keeps as it
// is (".." or "clip." never make a bin).
std::optional<std::pair<utils::Uuid, bool>> adopt_directory_bins(std::vector<types::MediaFolder>& folders,
                                                                  const std::filesystem::path& relative_dir);

// Puts each media item into the bin whose directory holds its file: a file
// directly in the project folder leaves its bin, a file in a directory no
// bin mirrors (or outside the project) keeps it, and an item whose bin is
// the nil id is never moved. `folders` is not changed.
void place_items_by_directory(const std::filesystem::path& project_root,
                              const std::vector<types::MediaFolder>& folders, std::vector<types::MediaItem>& items);

}  // namespace tavik::commands::project
