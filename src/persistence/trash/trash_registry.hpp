#pragma once
// The project roots that may still hold trash work for the finalisation
// pass (an undone delete to clean up after its undo period, an interrupted
// one to put back), kept per user across restarts in
// `pending-media-trash-roots.json` (a compact, sorted JSON array of paths)
// in the data folder, and in memory so that a root survives a failed write
// for the rest of the process.
//
// One process-wide lock is held across every load, change and store, in
// `remember_pending_root` and in the finalisation's closing store, so two
// of them never each store a set that lacks the other's root. The
// finalisation does not hold it during its passes (they take window locks
// that a trash holds while it remembers its root); instead its closing
// store keeps every root remembered since its load.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>

#include "base/error.hpp"

namespace tavik::commands::project::trash_registry {

inline constexpr std::string_view kRegistryName = "pending-media-trash-roots.json";

using Roots = std::set<std::filesystem::path>;

Result<std::filesystem::path> registry_path();
Roots memory_roots();
// Memory and file together; never fails.
Roots load_pending_roots();
// Replaces memory first, then the file.
Result<void> store_pending_roots(const Roots& roots);
// Adds one root; a failed store is logged, never reported.
void remember_pending_root(const std::filesystem::path& root);
// Writes `bytes` to `path` through a fresh temporary, synced and renamed.
Result<void> commit_registry(const std::filesystem::path& path, std::string_view bytes);

// The finalisation's view: the roots at its start, and a mark that tells
// later remembered roots from those it saw.
struct PassStart {
    Roots roots;
    std::uint64_t generation = 0;
};
PassStart load_for_pass();
// Stores `remaining` plus every root remembered after `start` (or present
// now but not seen then), under the lock.
Result<void> store_after_pass(const PassStart& start, const Roots& remaining);

}  // namespace tavik::commands::project::trash_registry
