#pragma once
// The workspace lifecycle lock: the lock on one project folder that keeps
// two windows of this process, and two processes of the application, from
// writing the same project at once. It is an in-process set of locked roots
// plus an exclusive advisory lock (flock) on a lock file outside the folder.
//
// Within one process the file lock alone cannot tell holders apart (a second
// open of the same file is refused like a foreign holder), so the set decides
// whether the holder is this process: such holders are expected to finish
// soon and may be waited for; a holder in another process is reported at once.
//
// Lock files live in "tavik-workspace-locks" of the per-user runtime folder,
// named by the SHA-256 of the canonical folder path. They are never deleted:
// a file left by an ended process blocks nobody, since the advisory lock ends
// with its process.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::project {

class WorkspaceLifecycleLock {
public:
    // An empty value that holds nothing, as a moved-from one; the run time
    // needs it to hand a lock across `co_spawn`.
    WorkspaceLifecycleLock() = default;
    WorkspaceLifecycleLock(WorkspaceLifecycleLock&& other) noexcept;
    WorkspaceLifecycleLock& operator=(WorkspaceLifecycleLock&& other) noexcept;
    WorkspaceLifecycleLock(const WorkspaceLifecycleLock&) = delete;
    WorkspaceLifecycleLock& operator=(const WorkspaceLifecycleLock&) = delete;
    // Releases the lock; the lock file stays with its last content.
    ~WorkspaceLifecycleLock();

    // The canonical folder path.
    const std::filesystem::path& root() const { return root_; }

private:
    friend Result<std::optional<WorkspaceLifecycleLock>> try_workspace_lifecycle_lock(
        const std::filesystem::path& root);
    WorkspaceLifecycleLock(std::filesystem::path root, int fd) : root_(std::move(root)), fd_(fd) {}
    void release();

    std::filesystem::path root_;
    int fd_ = -1;
};

// The lock file of a workspace folder: canonicalises `root` and creates the
// lock folder (the first two steps of every lock attempt, with their errors).
Result<std::filesystem::path> workspace_lock_file_path(const std::filesystem::path& root);

// Never waits. Answers nothing when this process already holds the lock,
// and an `EditRejected` naming the holder when another process does.
Result<std::optional<WorkspaceLifecycleLock>> try_workspace_lifecycle_lock(
    const std::filesystem::path& root);

// The label of the process named in a lock file ("pid=N"), for messages.
std::string lock_holder_label(const std::filesystem::path& lock_file);

// As `try_workspace_lifecycle_lock`, but a holder in this process is an
// `EditRejected` error too.
Result<WorkspaceLifecycleLock> acquire_workspace_lifecycle_lock(const std::filesystem::path& root);

// Retries for up to 5 seconds while another task of this process holds the
// lock; every other outcome is answered at once.
runtime::Task<Result<WorkspaceLifecycleLock>> acquire_workspace_lifecycle_lock_waiting(
    std::filesystem::path root);

// The canonical paths of `roots`, ascending component by component, without
// duplicates: the one order in which several folders are locked together, so
// two operations on the same folders never each hold one and wait for the other.
Result<std::vector<std::filesystem::path>> canonical_lock_order(
    std::span<const std::filesystem::path> roots);

// Locks every root in canonical order; on the first error the locks taken so
// far are released and the error answered.
Result<std::vector<WorkspaceLifecycleLock>> acquire_workspace_lifecycle_locks(
    std::span<const std::filesystem::path> roots);
runtime::Task<Result<std::vector<WorkspaceLifecycleLock>>>
acquire_workspace_lifecycle_locks_waiting(std::vector<std::filesystem::path> roots);

// The held lock among `locks` whose root is `root` (after canonicalising it).
Result<std::reference_wrapper<const WorkspaceLifecycleLock>> lifecycle_lock_for(
    std::span<const WorkspaceLifecycleLock> locks, const std::filesystem::path& root);

}  // namespace tavik::commands::project

namespace tavik::commands::project {

// Whether `root` holds, one level down, an entry whose name begins with
// ".tavik.restore-" (what an auto-save restore stages, backs up or leaves
// after a failure). Io "inspect restore artifacts: {}" when the folder
// cannot be listed, "inspect restore artifact: {}" for an unreadable entry.
Result<bool> restore_artifacts_exist(const std::filesystem::path& root);

// Before a new .tavik is made in `root`: tries the folder's lifecycle lock
// (busy in this process: EditRejected), settles an interrupted restore, and
// refuses a folder that still holds restore leftovers (ProjectCorrupted).
// The caller keeps the lock while it writes the first files.
Result<WorkspaceLifecycleLock> prepare_sidecar_creation(const std::filesystem::path& root);

// Before a Save As writes into another folder, with that folder's lifecycle
// lock held: settles an interrupted restore there, then refuses a folder that
// already has a `.tavik` (a link of that name included) or restore leftovers,
// so an existing project is never overwritten: EditRejected "The destination
// {} already contains Tavik project or recovery data. Choose an empty folder
// so the existing project is preserved."; Io "inspect Save As destination
// {}: {}" when the folder cannot be inspected.
runtime::Task<Result<void>> require_empty_workspace_target_locked(std::filesystem::path target,
                                                                  const WorkspaceLifecycleLock& lock);

// The fixed paths of one project folder, built by appending to the root as
// given: nothing is canonicalised or looked up on disk.
struct ProjectDirectory {
    std::filesystem::path root;
    std::filesystem::path sidecar;  // <root>/.tavik
    std::filesystem::path entry;    // <root>/.tavik/project.tavik
};

ProjectDirectory project_directory_for(const std::filesystem::path& root);

// ProjectCorrupted "Tavik found existing project data at {root}, but
// .tavik/project.tavik is missing or unreadable. …": the refusal of a folder
// whose sidecar is there without its entry file.
TavikError missing_project_entry_error(const std::filesystem::path& root);

// `<root>/.tavik/ai-studio/media` and `<root>/.tavik/agent/chat-media`, only
// appended: their users create them.
std::filesystem::path ai_studio_media_root(const std::filesystem::path& root);
std::filesystem::path agent_chat_media_root(const std::filesystem::path& root);

// `.tavik` is a directory and `.tavik/project.tavik` a regular file, neither
// reached through a symbolic link. Never fails.
bool is_project_directory(const std::filesystem::path& root);

// Fills a sidecar its caller has just made: the internal folders
// ("assets-meta", "cache", "autosave") and, only when none is there yet, the
// read-me, written plainly. Io with the system error's text.
Result<void> populate_sidecar(const ProjectDirectory& paths);

// A new sidecar in `root`, made alone (never its parents) and populated,
// under the folder's lifecycle lock, which the caller keeps while it writes
// the first project files. An existing `.tavik` is never touched:
// AlreadyTavikProject when it holds a project, else ProjectCorrupted. A
// sidecar that cannot be populated is removed again.
struct CreatedSidecar {
    WorkspaceLifecycleLock lock;
    ProjectDirectory paths;
};
runtime::Task<Result<CreatedSidecar>> create_sidecar(std::filesystem::path root);

}  // namespace tavik::commands::project
