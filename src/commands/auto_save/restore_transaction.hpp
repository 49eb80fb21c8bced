#pragma once
// What an interrupted auto-save restore leaves beside a project's .tavik:
// `.tavik.restore-bak`, `.tavik.restore-tmp-<uuid>` and
// `.tavik.restore-failed-<uuid>`.
//
// Resolving them (finishing the swap or rolling it back) is not done here
// yet: the folders are left exactly as found, so no recovery data is lost,
// and creators of a new sidecar refuse such a folder on their own.

#include <filesystem>

#include "error.hpp"

namespace tavik::commands::project {
class WorkspaceLifecycleLock;
}

namespace tavik::commands::auto_save {

// With `root`'s lifecycle lock held. Succeeds; leftovers are logged and kept.
Result<void> recover_interrupted_restore_locked(const std::filesystem::path& root,
                                                const project::WorkspaceLifecycleLock& lock);

}  // namespace tavik::commands::auto_save
