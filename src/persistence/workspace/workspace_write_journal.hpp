#pragma once
// The roll-forward journal of a multi-file write. The writer renames many
// files (the media index, the sequences, the captions, the entry, then
// `meta.json`); each rename is atomic but the set is not, so a process that
// dies between two renames would leave a folder whose files belong to two
// saves. Before the first rename the writer records, in
// `.tavik/write-journal.json`, every rename it is about to make, once all
// the temporaries are durable:
//
//   { "schema": 1, "renames": [ { "from": "sequences/seq-….tavik.tmp.41",
//                                 "to": "sequences/seq-….tavik" }, … ] }
//
// (paths relative to `.tavik`, components joined with "/"), and removes the
// journal once the renames are durable. A journal found later belongs to a
// write that died half-way: every temporary it names that is still there is
// renamed onto its destination, in order, and the folder is the one that
// write meant to leave. Readers of the folder complete it first (the open
// road, the next write), under the folder's lifecycle lock.
//
// The journal is outside input like any file of the folder: an entry is
// followed only when its destination is a plain relative path inside
// `.tavik` with no linked folder on the way and its source is that
// destination's own temporary (`<name>.tmp.<pid>`). Anything else is left
// alone, and the damaged journal goes.
//
//   auto journal = begin_write_journal(sidecar, renames);   // temporaries synced before
//   …rename every file…
//   end_write_journal(sidecar);
//
//   co_await complete_interrupted_workspace_write(root);    // the open road, first

#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::project {

class WorkspaceLifecycleLock;

inline constexpr std::string_view kWriteJournalFileName = "write-journal.json";

// `<sidecar>/write-journal.json`.
std::filesystem::path write_journal_path(const std::filesystem::path& sidecar_dir);

struct JournalRename {
    std::filesystem::path tmp;          // absolute, inside the sidecar
    std::filesystem::path destination;  // absolute, inside the sidecar
};

// Writes the journal (temporary, sync, rename, sync of the sidecar). The
// caller has synced every temporary and the folders holding them. Io
// "write {}: {}", "fsync {}: {}" or "rename {} -> {}: {}".
Result<void> begin_write_journal(const std::filesystem::path& sidecar_dir, std::span<const JournalRename> renames);

// Removes the journal and syncs the sidecar, once every rename is durable.
// A journal already gone is fine. Io "remove {}: {}" or "fsync {}: {}".
Result<void> end_write_journal(const std::filesystem::path& sidecar_dir);

// Removes the journal without completing it (a write that failed on its own
// and reported it). Never fails; a failure is logged.
void abandon_write_journal(const std::filesystem::path& sidecar_dir);

// Completes the journal of `sidecar_dir` when there is one, with the folder
// held by the caller. Answers whether a journal was found. A rename that
// fails is Io "complete interrupted save: rename {} -> {}: {}" and keeps the
// journal, so the next reader tries again; a journal that cannot be read or
// names paths it may not is logged and removed.
Result<bool> complete_write_journal_blocking(const std::filesystem::path& sidecar_dir);

// The same for the project folder `root`, taking its lifecycle lock without
// waiting. A lock held by this process or another live one means a write is
// under way, and that writer finishes its own journal: nothing is done and
// false is answered. A folder without `.tavik` answers false.
Result<bool> complete_interrupted_workspace_write_blocking(const std::filesystem::path& root);
runtime::Task<Result<bool>> complete_interrupted_workspace_write(std::filesystem::path root);

}  // namespace tavik::commands::project
