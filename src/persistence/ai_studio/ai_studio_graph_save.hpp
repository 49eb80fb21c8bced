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
// Reconciling the graph's media references with the media pool is not built
// yet (as on open): preparing keeps the text as read and brings no media
// along, and the repair after a save has nothing to change.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
    // The graph's media references as reconciled (text to text) and the
    // assets it uses, which a canvas revision records; both empty until
    // references are reconciled.
    std::map<std::string, std::string> media_refs;
    std::vector<state::local_project_repository::LegacyImportAsset> assets;
};

// The graph text of the workspace the project lives in; none for a project
// that is no workspace or has no graph file. Io with the path when the file
// exists but cannot be read. The project is read before this returns.
runtime::Task<Result<std::optional<std::string>>> read_graph(const types::ProjectState& project);

// The graph checked as JSON (Serialization otherwise) and prepared against
// the project and the window's cached media.
runtime::Task<Result<PreparedGraph>> prepare_graph_persistence(std::string graph, const types::ProjectState& project,
                                                               const std::map<utils::Uuid, types::MediaItem>& cache);

// Every text of the graph that is an absolute path inside `from` (by
// components, else canonically) and every brought-along media path there now
// names the same place under `to`; a changed graph is written again as
// indented JSON. Nothing when both are one folder. Serialization when the
// text is no JSON.
Result<void> remap_prepared_graph_paths(PreparedGraph& prepared, const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// Writes the graph text into `root`'s workspace atomically. The write's error.
runtime::Task<Result<void>> materialize_prepared_graph_at_root(const PreparedGraph& prepared,
                                                               std::filesystem::path root);

// After a save, with the saved folder's lifecycle lock held: repairs the
// media references of the saved graph in that folder.
runtime::Task<Result<void>> repair_saved_graph_refs_inner(state::app::AppState& state,
                                                          const WorkspaceLifecycleLock& lock);

}  // namespace tavik::commands::project
