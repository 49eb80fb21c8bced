#pragma once
// Swapping an auto-save snapshot in as a project's live `.tavik`, as a
// transaction that survives a crash at any step. There is no journal: the
// state is read from which trees exist beside `.tavik` in the project folder:
// `.tavik.restore-bak` (the old live tree until the restore ends),
// `.tavik.restore-tmp-<uuid>` (a staged snapshot) and
// `.tavik.restore-failed-<uuid>` (a restored tree a rollback moved aside,
// left for the user). Every rename is followed by a sync of the project
// folder, so a power loss cannot bring back a tree the transaction had left.
//
// These calls block on the file system; asynchronous callers run them on the
// blocking pool.

#include <filesystem>
#include <string_view>
#include <vector>

#include "persistence/dirs.hpp"
#include "base/error.hpp"

namespace tavik::commands::auto_save {

// Called with the name of the step just made durable ("swap:resume",
// "swap:backup", "swap:staging", "swap:undo", "carry:<relative path>",
// "finalize:backup", "rollback:remove", "rollback:backup", "rollback:return:<path>",
// "rollback:displace", "rollback:restore", "rollback:undisplace",
// "rollback:remove-displaced", "resolve:resume", "resolve:carry:<path>"). Lets a crash test
// kill the process at an exact step boundary; null in the product.
using RestoreStepHook = void (*)(std::string_view step);
void set_restore_step_hook(RestoreStepHook hook);

// Whether `directory` holds anything but system litter (".DS_Store",
// "Thumbs.db", ".localized", "desktop.ini"); an unreadable one does.
bool holds_user_content(const std::filesystem::path& directory);

// Whether a restore backup must stay. A backup with only litter is removed
// on the way (a failed removal is logged and the backup stays).
bool backup_still_matters(const std::filesystem::path& backup);

// Renames `source` to `destination`, creating its parent; when the rename
// fails, copies instead and leaves the source in place.
Result<void> move_entry(const std::filesystem::path& source, const std::filesystem::path& destination);

// Moves the carried entries of `backup` that `live` lacks into `live`.
Result<void> carry_missing_entries(const std::filesystem::path& backup, const std::filesystem::path& live);

// Removes every `.tavik.restore-tmp*` tree in `root`; failures are logged.
void cleanup_restore_staging(const std::filesystem::path& root);

// With `root`'s lifecycle lock held: settles whatever an interrupted restore
// left. The only error is Io "resume interrupted restore: {}".
Result<void> recover_interrupted_restore_locked(const std::filesystem::path& root,
                                                const project::WorkspaceLifecycleLock& lock);

// Takes `root`'s lifecycle lock without waiting (held by this process:
// EditRejected) and runs the resolution under it.
Result<void> recover_interrupted_restore(const std::filesystem::path& root);

// A restore between its swap and its end. Owns the folder's lifecycle lock,
// released when the record goes, so the whole restore runs under one hold.
class PendingRestore {
public:
    PendingRestore(PendingRestore&&) noexcept = default;
    PendingRestore& operator=(PendingRestore&&) noexcept = default;

    // Moves the old tree's carried entries into the restored one, recording
    // each; after an error the record can still be rolled back.
    Result<void> carry_entries();
    // Ends a successful restore by removing the backup.
    Result<void> finalize() &&;
    // Puts the old live tree back; the restored tree is moved aside first.
    Result<void> rollback() &&;

    const std::filesystem::path& live() const { return live_; }
    const std::filesystem::path& backup() const { return backup_; }
    const std::vector<std::filesystem::path>& carried() const { return carried_; }
    bool has_backup() const { return has_backup_; }

private:
    friend Result<PendingRestore> begin_staged_restore_locked(const std::filesystem::path& root,
                                                              const std::filesystem::path& staging,
                                                              project::WorkspaceLifecycleLock lock);
    PendingRestore(std::filesystem::path live, std::filesystem::path backup, project::WorkspaceLifecycleLock lock,
                   bool has_backup);
    Result<void> return_carried_entries();

    std::filesystem::path live_;
    std::filesystem::path backup_;
    std::vector<std::filesystem::path> carried_;
    project::WorkspaceLifecycleLock workspace_lock_;
    bool has_backup_ = false;
};

// Swaps the filled staging tree in as `root`/.tavik, keeping the old live
// tree as the backup. The lock moves into the record, or is released on failure.
Result<PendingRestore> begin_staged_restore_locked(const std::filesystem::path& root,
                                                   const std::filesystem::path& staging,
                                                   project::WorkspaceLifecycleLock lock);

}  // namespace tavik::commands::auto_save
