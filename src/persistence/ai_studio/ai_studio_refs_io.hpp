#pragma once
// The file layer under a workspace's media index: the one process-wide lock
// under which the media index and multi-file project writes happen, and the
// rewrite of `.tavik/media/index.tavik` with the include line that makes the
// entry file load it.
//
//   auto guard = co_await lock_workspace_writes();
//   auto synced = co_await sync_media_index_atomic_locked(root, project, lock, mode);

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::state::app {
enum class ProjectStorageMode : std::uint8_t;
class AppState;
}

namespace tavik::commands::project {

class WorkspaceLifecycleLock;

// What one synchronisation did.
struct MediaIndexSync {
    std::filesystem::path index_path;               // the media index file
    std::optional<std::filesystem::path> entry_path;  // present when the entry file was rewritten
    bool reconciled = false;     // the asset-loss reconciliation ran
    bool entry_checked = false;  // the entry was read and its includes examined
    bool entry_written = false;  // the include line was added
    bool index_written = false;  // the media index file was written
};

// The 64-bit text hash the written-hash records keep: `hash_text` (zero-key
// SipHash-1-3 over the bytes and one 0xFF byte).
std::uint64_t hash_of(std::string_view text);

// Whether the folder's on-disk layout agrees with the storage mode the
// window recorded, so that media may be written into it. Blocking.
bool workspace_accepts_media_writes(std::optional<state::app::ProjectStorageMode> mode,
                                    const std::filesystem::path& root);

// The graph bytes written atomically to `path`. Takes no lock: the caller
// holds the graph write lock (or writes a new folder nobody has open). Io
// with the atomic write's text.
runtime::Task<Result<void>> write_graph_bytes_unlocked(std::filesystem::path path, std::string bytes);

// Waits for the process-wide workspace write lock. Holding the guard means
// no other media index or multi-file project write runs in this process.
runtime::Task<runtime::AsyncMutex::Guard> lock_workspace_writes();

// With the folder's lifecycle lock held by the caller: checks the layout of
// the entry file against `mode` (its refusal is answered unchanged), writes
// the media index of `project` atomically when the file differs, then makes
// sure the entry file includes "media/index.tavik" (inserted before every
// other include). Io with the atomic write's text; Io "parse workspace
// entry: {}" for an entry that does not parse.
// With a window state, its written-hash record spares the work: an index
// it holds with this text's hash (and unchanged on disk: one stat) is not
// read or written, an entry it holds is not read. Media the index on disk
// lists and the project lost without an authorised removal are kept.
runtime::Task<Result<MediaIndexSync>> sync_media_index_atomic_locked(std::filesystem::path root,
                                                                     state::app::AppState* state,
                                                                     const types::ProjectState& project,
                                                                     const WorkspaceLifecycleLock& lock,
                                                                     std::optional<state::app::ProjectStorageMode> mode);
// The same without a window state.
runtime::Task<Result<MediaIndexSync>> sync_media_index_atomic_locked(std::filesystem::path root,
                                                                     const types::ProjectState& project,
                                                                     const WorkspaceLifecycleLock& lock,
                                                                     std::optional<state::app::ProjectStorageMode> mode);

}  // namespace tavik::commands::project
