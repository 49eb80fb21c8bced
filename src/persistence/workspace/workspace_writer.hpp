#pragma once
// The one place a rendered multi-file workspace reaches the disk. Each file
// is in its old or its new version at every instant, and the entry file
// never becomes durable before the files it includes:
//
//   1. every changed file goes to `<name>.tmp.<pid>` and is synced, and so
//      are the folders holding the temporaries,
//   2. the renames about to be made are recorded in the write journal
//      (workspace_write_journal.hpp), so that a process killed among them
//      leaves a folder the next reader completes to this write's state,
//   3. the part files are renamed in rendered order and their folders synced,
//   4. the entry `project.tavik` is renamed, then `meta.json`, `.tavik/` is
//      synced and the journal removed,
//   5. generated files the project no longer has are removed, but only
//      those the folder's stamp proves this catalogue wrote unchanged,
//   6. `materialization.json` is written last.
//
// A journal left by an earlier write is completed before anything else.
// Unchanged files are skipped by the window's record of what it wrote
// (`ProjectDomain::written_files`), unless the file on disk is missing or is
// no longer the one written (one stat each, no read).
//
//   auto lock = co_await acquire_workspace_lifecycle_lock_waiting(root);
//   auto rendered = render_workspace(project, root);
//   auto written = co_await write_workspace_atomic_locked(meta, *rendered, state, *lock);

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {
class WorkspaceWatcher;
}  // namespace tavik::state

namespace tavik::state::app {
class AppState;
struct WrittenFile;
}  // namespace tavik::state::app

namespace tavik::commands::project {

struct FileWrite;
struct RenderedWorkspace;
class WorkspaceLifecycleLock;
namespace workspace_materialization {
struct WriteTarget;
}

// With the folder's lifecycle lock held by the caller (`lock`), waits for
// the process-wide workspace write lock and writes `rendered` and, when
// given, `.tavik/meta.json`. Answers how many rendered files were written
// (meta.json not counted). Io "create .tavik dir: {}", "create {}: {}",
// "write {}: {}", "fsync {}: {}", "rename {} -> {}: {}", "read {}: {}".
// A failure leaves the window's record as it was, so the next write
// selects again every file that may differ.
runtime::Task<Result<std::size_t>> write_workspace_atomic_locked(std::optional<std::string> meta_json,
                                                                 const RenderedWorkspace& rendered,
                                                                 state::app::AppState& state,
                                                                 const WorkspaceLifecycleLock& lock);

// Creates or truncates `path` (0666 before the mask; never through a
// symbolic link), writes every byte and
// syncs the file's data and metadata. Io "write {}: {}" or "fsync {}: {}".
Result<void> write_tmp_fsynced_blocking(const std::filesystem::path& path, std::string_view bytes);
runtime::Task<Result<void>> write_tmp_fsynced(std::filesystem::path path, std::string bytes);

// The rendered files whose fingerprint differs from the one recorded at
// their path, or that have no record; every file with an empty record.
std::vector<const FileWrite*> filter_changed(std::span<const FileWrite> files,
                                             const std::map<std::filesystem::path, state::app::WrittenFile>& written);

// Whether the file at `path` is still the one `record` describes: present
// with the recorded size and modification time (one stat).
bool still_as_written(const std::filesystem::path& path, const state::app::WrittenFile& record);

// The files to write, in rendered order: those `filter_changed` picks, and
// those it skips whose file on disk is not `still_as_written`. Blocking.
std::vector<const FileWrite*> files_to_write(std::span<const FileWrite> files,
                                             const std::map<std::filesystem::path, state::app::WrittenFile>& written);

// True when `path` is a file of the sidecar that the target's stamp records
// with exactly its present bytes and the folder is this catalogue's (the
// stamp names no Timeline, or one this catalogue holds).
runtime::Task<bool> owned_by_this_writer(const RenderedWorkspace& rendered, std::filesystem::path path,
                                         const workspace_materialization::WriteTarget& target);

using GeneratedFilePredicate = bool (*)(const std::filesystem::path&);

// Removes from `dir` (its direct entries only) the generated files the
// rendering no longer has and that are `owned_by_this_writer`; keeps and
// logs every other. A missing folder is skipped; Io "read {}: {}" when it
// cannot be listed.
runtime::Task<Result<void>> prune_stale_generated(const RenderedWorkspace& rendered,
                                                  const workspace_materialization::WriteTarget& target,
                                                  std::filesystem::path dir, GeneratedFilePredicate is_generated);

// A sequence file: the extension is exactly "tavik".
bool is_sequence_file(const std::filesystem::path& path);

// One whole file through the shared atomic writer; Io with its text.
runtime::Task<Result<void>> write_atomic(std::filesystem::path path, std::string bytes);

// Tells the window's workspace watcher (when one runs) that this process
// wrote `path`, canonicalised when possible. Never fails.
runtime::Task<void> stamp_self_write(state::app::AppState& state, std::filesystem::path path);

// The window's workspace watcher, or null when none runs: for writers that
// stamp from blocking work, before each write, so that the watcher's next
// batch never comes before the stamp.
runtime::Task<std::shared_ptr<state::WorkspaceWatcher>> workspace_watcher_of(state::app::AppState& state);

// Stamps `path` (canonicalised when it resolves) on `watcher`; nothing
// without one. Blocking only on the watcher's own mutex.
void stamp_own_write(const std::shared_ptr<state::WorkspaceWatcher>& watcher, const std::filesystem::path& path);

// A component other than a root, "." or ".." is exactly ".tavik".
bool path_traverses_sidecar(const std::filesystem::path& path);

// The first ".tavik" component is followed by "storage" and at least one
// more component: a file of the project's own media library.
bool is_project_library_media(const std::filesystem::path& path);

}  // namespace tavik::commands::project
