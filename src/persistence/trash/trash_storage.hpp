#pragma once
// The project's media trash: files removed from a project are moved into a
// quarantine inside the project (`.tavik/trash/<operation>/files/<i>/`),
// where they wait to be restored or deleted for good. A batch is one trash
// operation as the undo history carries it; its manifest on disk is the
// durable record (trash_manifest.hpp).
//
// Every move is all or nothing: moves run in list order with a rename that
// never replaces and never copies, and a failure moves what was already
// moved back in reverse order. Errors whose text begins "rollback failed"
// are the exception: a file that could not be moved back stays where the
// failed step left it.
//
//   auto batch = trash_storage::quarantine_paths(root, {root / "clip.mov"}, now);
//   auto back = trash_storage::restore_batch(*batch, now);      // undo
//   auto again = trash_storage::requarantine_batch(*batch, now); // redo

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "types/project_trash_batch.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::trash_storage {

// How long an undo of a trash may follow it; also how long a restored
// operation's folder is kept so that a redo can reuse its slots.
inline constexpr std::chrono::seconds kUndoPeriod{300};

// A new trash operation holding `sources`, its manifest "quarantined".
Result<ProjectFileTrashBatch> quarantine_paths(const std::filesystem::path& project_root,
                                               const std::vector<std::filesystem::path>& sources,
                                               json::UtcDateTime now);

// Each entry from its original path into its slot; on failure the moved
// ones go back.
Result<void> move_entries_to_quarantine(const std::vector<ProjectFileTrashEntry>& entries);
// In reverse order: what lies only in its slot goes back to its original
// path (rollback_to_original), or what lies only at its original path goes
// into its slot (rollback_to_quarantine); anything else is left alone, so a
// rollback can run again after a partial failure.
Result<void> rollback_to_original(const std::vector<ProjectFileTrashEntry>& entries);
Result<void> rollback_to_quarantine(const std::vector<ProjectFileTrashEntry>& entries);
// Removes the folder of a failed quarantine unless a slot still holds a
// file (which must not be destroyed). Failures are logged.
void cleanup_recovered_operation(const std::filesystem::path& operation_dir,
                                 const std::vector<ProjectFileTrashEntry>& entries);
// One media-audit line per entry.
void record_entries(std::string_view action, const std::vector<ProjectFileTrashEntry>& entries,
                    const utils::Uuid& operation_id);

// Undo: every file back to its original path, the manifest "restored";
// the original paths in entry order.
Result<std::vector<std::filesystem::path>> restore_batch(const ProjectFileTrashBatch& batch, json::UtcDateTime now);
// Redo: every file into its slot again, the manifest "quarantined".
Result<std::vector<std::filesystem::path>> requarantine_batch(const ProjectFileTrashBatch& batch,
                                                              json::UtcDateTime now);

}  // namespace tavik::commands::project::trash_storage
