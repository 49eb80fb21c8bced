#pragma once
// The two process-wide locks of the AI Studio graph files.
//
// Graph read overrides: a repaired graph that could not be written stands in
// for the file at its path; every read of that project's graph answers the
// override's text until a persist writes the file, the next open repair of
// that project starts, or that project closes. Keys compare as paths
// (component by component) and are always the path `graph_path_for_root`
// gives, never a canonicalised one.
//
// The graph write lock: every write of an open project's graph file happens
// while it is held (a persist, a repair, an open materialising a canvas).
// It is not the workspace write lock of the media index.
//
//   auto guard = co_await lock_graph_writes();
//   … persist_graph_with_cached_refs_locked(…) …

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::commands::project {

// Waits for the process-wide graph write lock.
runtime::Task<runtime::AsyncMutex::Guard> lock_graph_writes();
// The lock itself, for callers that only try it.
runtime::AsyncMutex& graph_write_lock();

// Stores `text` as the override of `graph_path`, replacing an earlier one.
runtime::Task<void> set_graph_read_override(std::filesystem::path graph_path, std::string text);
// The override's text of `graph_path`, copied under the read lock.
runtime::Task<std::optional<std::string>> graph_read_override(std::filesystem::path graph_path);
// Removes the override of `graph_path`, if any.
runtime::Task<void> remove_graph_read_override(std::filesystem::path graph_path);

// On a project's close: removes only the override of that project's graph,
// so another window's repaired graph keeps standing in for its file. A
// project without a graph path (never saved) has none to remove.
runtime::Task<void> clear_graph_read_overrides(std::optional<std::filesystem::path> closing_graph_path);

}  // namespace tavik::commands::project
