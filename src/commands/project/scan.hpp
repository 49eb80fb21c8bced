#pragma once
// The project folder as the page shows it: one tree of folders, files and
// links below the root, each file labelled with its media bin identity,
// plus the media that the project references from outside the folder. The
// walk reads names and metadata only (one lstat per entry, a second stat
// for a link), never contents, and skips every folder named `.tavik`; the
// only thing it may write is the media bin index.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "persistence/media/media_bin_index.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "types/project_dir.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project::scan {

// The entries of `folder` (below `root`), folders walked recursively and
// links never followed into, sorted folders first, then by lower-cased
// name. Io with the system error's text when anything cannot be read.
Result<std::vector<types::MediaEntry>> read_dir_entries(const std::filesystem::path& root,
                                                        const std::filesystem::path& folder);

// The walk, the project's referenced media, the root entry and the bin
// index labels (registering `seeds` first).
Result<types::MediaEntry> scan_root_with_seeds(const std::filesystem::path& root,
                                               const std::vector<media_bin_index::MediaBinSeed>& seeds);

// The same with one seed per media item.
Result<types::MediaEntry> scan_root_with_media_items(const std::filesystem::path& root,
                                                     const std::vector<types::MediaItem>& items);

// The command's body for one window: `root` must be the open project's
// folder as spelled (EditRejected "MediaBin scan no longer belongs to the
// active project"); the walk runs on the blocking pool under the window's
// lifecycle lock.
runtime::Task<Result<types::MediaEntry>> scan_project_directory_for_state(state::app::AppState& state,
                                                                          std::string root);

Result<void> register_scan_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::scan
