#pragma once
// The file layer under a workspace's media index: the one process-wide lock
// under which the media index and multi-file project writes happen, and the
// rewrite of `.tavik/media/index.tavik` with the include line that makes the
// entry file load it.
//
//   auto guard = co_await lock_workspace_writes();
//   auto synced = co_await sync_media_index_atomic_locked(root, project, lock, mode);

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::state::app {
enum class ProjectStorageMode : std::uint8_t;
}

namespace tavik::commands::project {

class WorkspaceLifecycleLock;

// What one synchronisation did.
struct MediaIndexSync {
    bool entry_checked = false;  // the entry was read and its includes examined
    bool entry_written = false;  // the include line was added
    bool index_written = false;  // the media index file was written
};

// Waits for the process-wide workspace write lock. Holding the guard means
// no other media index or multi-file project write runs in this process.
runtime::Task<runtime::AsyncMutex::Guard> lock_workspace_writes();

// With the folder's lifecycle lock held by the caller: checks the layout of
// the entry file against `mode` (its refusal is answered unchanged), writes
// the media index of `project` atomically when the file differs, then makes
// sure the entry file includes "media/index.tavik" (inserted before every
// other include). Io with the atomic write's text; Io "parse workspace
// entry: {}" for an entry that does not parse.
runtime::Task<Result<MediaIndexSync>> sync_media_index_atomic_locked(std::filesystem::path root,
                                                                     const types::ProjectState& project,
                                                                     const WorkspaceLifecycleLock& lock,
                                                                     std::optional<state::app::ProjectStorageMode> mode);

}  // namespace tavik::commands::project
