#pragma once
// Moving a file or folder of a project folder into another folder of it:
// never overwriting anything, keeping the media bin index bound to the moved
// files (taking the move back when the index cannot follow), then updating
// the project's media paths, undo history and media index file.
//
//   auto moved = co_await move_entry_committed(root, canonical_root, source, folder);
//   // *moved: none when `source` already lies in `folder`, else its new path

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

// "a/b/" names the entry "a/b" (parent "a", name "b"), as "a/b" does.
std::filesystem::path without_trailing_separator(std::filesystem::path path);

// The canonical folder holding `path`: EditRejected "Path has no parent",
// Io "parent path unreadable: {}", EditRejected "Path must stay inside the
// project root".
runtime::Task<Result<std::filesystem::path>> canonical_entry_parent(std::filesystem::path canonical_root,
                                                                    std::filesystem::path path);

// Follows a committed rename of `source` to `target` in the bin index.
// When the index cannot follow, the entry is renamed back and the index's
// error answered; when the way back fails too, the move stays and the
// answer is true (the index still names the old place).
runtime::Task<Result<bool>> rebind_project_entry_or_rollback(std::filesystem::path root, std::filesystem::path source,
                                                             std::filesystem::path target);

// Moves `source` into `destination_folder` (both inside the project folder
// `root`, whose canonical form is `canonical_root`) under the first free
// name, never replacing an entry, and rebinds the bin index. None when it
// already lies there; else the new path (the canonical folder joined with
// the name used).
runtime::Task<Result<std::optional<std::filesystem::path>>> move_entry_committed(
    std::filesystem::path root, std::filesystem::path canonical_root, std::filesystem::path source,
    std::filesystem::path destination_folder);

// Rewrites the window's `.tavik/media/index.tavik` now, so that it agrees
// with the files on disk after a move. Failures are logged, never answered:
// the dirty mark makes the next save write the file.
runtime::Task<void> persist_media_index_after_move(state::app::AppState& state);

// The page's move: answers null, or the first failure.
runtime::Task<Result<void>> move_project_file(std::shared_ptr<state::ProjectSession> session,
                                              std::string source_path, std::string dest_folder);

Result<void> register_file_move_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
