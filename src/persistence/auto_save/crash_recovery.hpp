#pragma once
// After an unclean exit: whether the window offers an auto-save for
// recovery, and the dismissal of an offer.
//
//   check_autosave_recovery_info(state)   the offer, or none
//   dismiss_autosave_recovery_impl(state) forget it (delete or retire the snapshot)
//
// A workspace project is offered only while the window opened it over a
// session lock another process left (`stale_session_lock`); then the newest
// snapshot that is newer than the live entry file and loads is the offer. A
// legacy project is offered its autosave file whenever there is one.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::auto_save {

struct AutosaveRecoveryInfo {
    std::string path;      // the snapshot folder or the autosave file
    std::string saved_at;  // RFC 3339, "+00:00"
    bool workspace_corrupt = false;

    friend bool operator==(const AutosaveRecoveryInfo&, const AutosaveRecoveryInfo&) = default;
};

// What a candidate search offers: the snapshot's path as text and whether
// the live workspace is a damaged split one.
struct MultifileOffer {
    std::string path;
    bool workspace_corrupt = false;
    std::filesystem::path folder;  // the same path, as the disk spells it
};

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The path's modification time, links followed. Io "stat {}: {}" or
// "mtime {}: {}".
Result<FileTime> mtime_of_blocking(const std::filesystem::path& path);
runtime::Task<Result<FileTime>> mtime_of(std::filesystem::path path);

// For a folder, the time of its `project.tavik`, else of the path itself;
// the current time when that cannot be read.
std::string artifact_saved_at_blocking(const std::filesystem::path& path);
runtime::Task<std::string> artifact_saved_at(std::filesystem::path path);

// A folder laid out like `.tavik` must yield a project (ProjectCorrupted
// "Snapshot project.tavik unreadable: {}", "Snapshot project.tavik is
// empty", "Bridge conversion error: {}"). `root` resolves project paths.
// Blocks on the files.
Result<types::ProjectState> validate_snapshot_content(const std::filesystem::path& dir,
                                                      const std::filesystem::path& root);

// The storage-mode detection of `dir`/project.tavik answers CorruptSplit;
// a detection error counts as false. Blocks on the files.
bool entry_dir_is_corrupt_split(const std::filesystem::path& dir);

// The newest snapshot of `root` worth offering: not retired, newer than the
// live entry file (unless the live workspace is a damaged split), not a
// damaged split itself, and valid.
Result<std::optional<MultifileOffer>> check_multifile_recovery_blocking(const std::filesystem::path& root);
runtime::Task<Result<std::optional<MultifileOffer>>> check_multifile_recovery(std::filesystem::path root);

// The body of `check_autosave_recovery`: the path and corrupt flag to offer.
runtime::Task<Result<std::optional<MultifileOffer>>> check_autosave_recovery_impl(state::app::AppState& state);
// The offer with its `saved_at`.
runtime::Task<Result<std::optional<AutosaveRecoveryInfo>>> check_autosave_recovery_info(state::app::AppState& state);

// Deletes the offered snapshot when it is the newest folder, else renames it
// to its name plus ".dismissed" (the last copy that loads is kept, never
// offered again). Blocks on the files.
Result<void> retire_dismissed_snapshot_blocking(const std::filesystem::path& root,
                                                const std::filesystem::path& offered);

// The body of `dismiss_autosave_recovery`.
runtime::Task<Result<void>> dismiss_autosave_recovery_impl(state::app::AppState& state);

}  // namespace tavik::commands::auto_save
