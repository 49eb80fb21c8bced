#pragma once
// Workspace snapshots: timestamped copies of a project's .tavik folder kept
// in .tavik/autosave/, and the staging of one for a restore.
//
//   create_snapshot_locked(root)        copy the live tree (caller holds the
//                                       workspace folder lock); the new path
//   list_snapshots(root) / latest_snapshot(root)
//   rotate_snapshots_locked(root)       keep the three newest by name
//   carried_entries(tavik_dir)          what a restore keeps from the live tree
//   stage_snapshot_restore(root, snap)  fill .tavik.restore-tmp-<uuid>
//   abort_staged_restore(staging)
//
// Names are local wall-clock time "%Y%m%d-%H%M%S"; a name never sorts before
// the newest existing one, even when the clock goes back.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::auto_save {

using LocalTime = std::chrono::local_seconds;

inline constexpr std::size_t kSnapshotsKept = 3;

std::string snapshot_dir_name(LocalTime time);
// The candidate, unless the newest snapshot's leading timestamp sorts at or
// after it: then that timestamp plus one second.
std::string snapshot_name_after(const std::string& candidate, const std::optional<std::filesystem::path>& latest);
bool is_excluded(std::string_view name);
bool is_committed_proxy_name(std::string_view name);

// The wall clock as local time, what names are taken from.
LocalTime local_now();

runtime::Task<Result<std::filesystem::path>> create_snapshot_locked(std::filesystem::path root);
// The same at a given local time (tests move the clock).
runtime::Task<Result<std::filesystem::path>> create_snapshot_at(std::filesystem::path root, LocalTime now);
runtime::Task<Result<std::vector<std::filesystem::path>>> list_snapshots(std::filesystem::path root);
runtime::Task<Result<std::optional<std::filesystem::path>>> latest_snapshot(std::filesystem::path root);
runtime::Task<Result<void>> rotate_snapshots_locked(std::filesystem::path root);
runtime::Task<Result<std::vector<std::filesystem::path>>> carried_entries(std::filesystem::path tavik_dir);
runtime::Task<Result<std::filesystem::path>> stage_snapshot_restore(std::filesystem::path root,
                                                                    std::filesystem::path snapshot);
runtime::Task<void> abort_staged_restore(std::filesystem::path staging);

// The blocking bodies, for callers already on the blocking pool.
Result<std::filesystem::path> create_snapshot_blocking(const std::filesystem::path& root, LocalTime now);
Result<std::vector<std::filesystem::path>> list_snapshots_blocking(const std::filesystem::path& root);
Result<std::optional<std::filesystem::path>> latest_snapshot_blocking(const std::filesystem::path& root);
Result<std::vector<std::filesystem::path>> carried_entries_blocking(const std::filesystem::path& tavik_dir);
Result<std::filesystem::path> stage_snapshot_restore_blocking(const std::filesystem::path& root,
                                                              const std::filesystem::path& snapshot);

}  // namespace tavik::commands::auto_save
