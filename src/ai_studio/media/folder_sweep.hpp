#pragma once
// The sweep of one AI studio media folder (`results`, `frames`, `sources`
// or one `sources/workspaces/<id>`) against the cleanup's keep set. It never
// deletes a file. An unreferenced file is nominated first (an empty marker
// in `.sweep-candidates`, whose modification time is the nomination); a
// sweep at least 600 seconds later moves it into the folder's quarantine
// `.orphans`; a quarantined file whose key is kept again moves back. Every
// move is a line of the media audit log.
//
//   state        marker   where        leaves when
//   referenced   none     folder       its key is no longer kept: nominated
//   nominated    present  folder       kept again (marker removed), or 600 s
//                                      after nomination: quarantined
//   quarantined  none     .orphans     kept again and its name free: restored
//
// In nominate-nothing mode a sweep only restores and forgets every
// nomination, so each unreferenced file's grace period starts afresh at the
// next full sweep. The caller holds the project's workspace lifecycle lock,
// so no other writer moves files here meanwhile. Everything here blocks on
// the disk: run it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "ai_studio/media/media_names.hpp"
#include "base/error.hpp"

namespace tavik::commands::ai_studio_media {

inline constexpr std::string_view kOrphansDir = ".orphans";
inline constexpr std::string_view kSweepCandidatesDir = ".sweep-candidates";
inline constexpr std::chrono::seconds kSweepGrace{600};

// The time the grace period is measured against; the system clock outside
// tests.
using SweepClock = std::function<std::chrono::system_clock::time_point()>;
SweepClock system_sweep_clock();

// The number of files this call moved into quarantine. Io when the folder's
// existence cannot be checked or its listing fails; a missing folder is 0.
Result<std::uint32_t> sweep_dir(const std::filesystem::path& folder, const KeySet& keep, bool nominate_nothing,
                                const SweepClock& now = system_sweep_clock());

// Moves every quarantined file whose key is kept back into the folder,
// unless a file of that name is there already. Never fails.
void restore_kept_orphans(const std::filesystem::path& folder, const KeySet& keep);

// Forgets every nomination of the folder; never fails (a removal failure
// other than a missing folder is a warning).
void clear_all_sweep_candidates(const std::filesystem::path& folder);
// Forgets the nomination of one file; every error is ignored.
void clear_sweep_candidate(const std::filesystem::path& folder, const std::filesystem::path& file_name);

// True when the file was nominated at least 600 whole seconds before `now`;
// nominates it (and answers false) when it was not yet. Any failure counts
// as not yet due.
bool sweep_grace_elapsed(const std::filesystem::path& folder, const std::filesystem::path& file_name,
                         const SweepClock& now = system_sweep_clock());

// Moves the file into `<its folder>/.orphans` under its own name; an older
// quarantined file of that name is first renamed aside to
// "<stem>.preserved-<uuid><.ext>", so nothing already quarantined is lost.
// True only when the file now lies in quarantine.
bool move_to_orphans_quarantine(const std::filesystem::path& path);

}  // namespace tavik::commands::ai_studio_media
