#pragma once
// The AI Studio graph (`.tavik/ai-studio/space-graph.json`) on the way
// through a save: read from the workspace the project lives in, prepared for
// persistence, moved to the folder a Save As writes, written there, and its
// media references repaired once the save is on disk.
//
//   auto text = co_await read_graph(project);
//   auto prepared = co_await prepare_graph_persistence(*text, project, cache);
//   remap_prepared_graph_paths(*prepared, old_root, new_root);
//   co_await materialize_prepared_graph_at_root(*prepared, new_root);
//
// Persisting the open project's graph reconciles its media references with
// the bin and the window's cached media, migrates an inline project to the
// split layout, brings the media index up to date and writes the graph,
// all under the graph write lock and the project document's write lock:
//
//   auto refs = co_await persist_graph_with_cached_refs(state, text);

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "state/local_project_repository/legacy_import.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {
struct ProjectState;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

class WorkspaceLifecycleLock;

// A graph ready to be written: its JSON text and the media items it brings
// into the saved project.
struct PreparedGraph {
    std::string text;
    std::vector<types::MediaItem> media_items;
    // The graph's media references as reconciled (old id text to the id of
    // the item now standing for it) and the assets of the project's media
    // after reconciliation, which a canvas revision records.
    std::map<std::string, std::string> media_refs;
    std::vector<state::local_project_repository::LegacyImportAsset> assets;
};

// The graph text of the workspace the project lives in (its read override
// when one stands in for the file); none for a project that is no
// workspace or has no graph file. Io with the path when the file
// exists but cannot be read. The project is read before this returns.
runtime::Task<Result<std::optional<std::string>>> read_graph(const types::ProjectState& project);

// The graph checked as JSON (Serialization otherwise) and reconciled with a
// copy of the project and the window's cached media: the indented graph
// when that changed it, else the text as given.
runtime::Task<Result<PreparedGraph>> prepare_graph_persistence(std::string graph, const types::ProjectState& project,
                                                               const std::map<utils::Uuid, types::MediaItem>& cache);

// Every text of the graph that is an absolute path inside `from` (by
// components, else canonically) and every brought-along media path there now
// names the same place under `to`; a changed graph is written again as
// indented JSON. Nothing when both are one folder. Serialization when the
// text is no JSON.
Result<void> remap_prepared_graph_paths(PreparedGraph& prepared, const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// Writes the graph into `root`'s workspace atomically, in its indented form.
// Serialization, and nothing written, when the text is no JSON; else the
// write's error.
runtime::Task<Result<void>> materialize_prepared_graph_at_root(const PreparedGraph& prepared,
                                                               std::filesystem::path root);

// Persists the window's graph (`text` parsed first: Serialization before
// any lock) under the graph write lock; answers the reconciled references.
runtime::Task<Result<std::map<std::string, std::string>>> persist_graph_with_cached_refs(state::app::AppState& state,
                                                                                          std::string text);

// The same with the graph write lock held by the caller. Takes the project
// document's write lock for the whole run and, without `lifecycle_lock`,
// the root's lifecycle lock. `source_text` is written as is when nothing
// was reconciled. An inline project is migrated to the split layout first
// (`verify_layout`: its layout checked before). Every file written is
// stamped to the window's workspace watcher after it lands.
runtime::Task<Result<std::map<std::string, std::string>>> persist_graph_with_cached_refs_locked(
    state::app::AppState& state, nlohmann::json graph, std::optional<std::string> source_text,
    const WorkspaceLifecycleLock* lifecycle_lock, bool verify_layout);

// After a save, with the saved folder's lifecycle lock held: persists the
// graph file on disk again so its references agree with the saved bin. A
// layout that refuses writes (`verify_layout`), a project without a
// workspace or without a graph file: nothing to do.
runtime::Task<Result<void>> repair_saved_graph_refs_inner(state::app::AppState& state,
                                                          const WorkspaceLifecycleLock* lock, bool verify_layout);
runtime::Task<Result<void>> repair_saved_graph_refs_inner(state::app::AppState& state,
                                                          const WorkspaceLifecycleLock& lock);

}  // namespace tavik::commands::project
