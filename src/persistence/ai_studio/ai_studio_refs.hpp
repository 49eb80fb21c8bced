#pragma once
// Media references of a project's AI Studio graph
// (`.tavik/ai-studio/space-graph.json`), repaired once when the project
// opens: the graph is reconciled with the project's media bin (ghost media
// probed and added), and what changed is written, or kept in memory as the
// graph's read override when the folder refuses writes.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "persistence/ai_studio/ai_studio_refs_legacy.hpp"
#include "runtime/runtime.hpp"
#include "state/app/project_domain.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {

struct GraphRepairReport {
    std::uint64_t probes_started = 0;
    std::uint64_t graph_lock_micros = 0;  // how long the graph write lock was held
    bool media_added = false;
    bool media_index_written = false;
    bool persisted = true;  // everything to write reached the disk

    friend bool operator==(const GraphRepairReport&, const GraphRepairReport&) = default;
};

// `root`/.tavik/ai-studio/space-graph.json.
std::filesystem::path graph_path_for_root(const std::filesystem::path& root);

// Repairs the graph of a project being opened; on success `document` is the
// repaired copy. No graph file: the empty report, document unchanged. Io
// when the file cannot be checked or read, Serialization when it is no JSON,
// the lifecycle lock's error when the folder is busy (document unchanged).
// `ghosts` gives the media probe and whether the graph's absolute paths may
// name local files (not in a graph that came from a server).
runtime::Task<Result<GraphRepairReport>> repair_graph_refs_on_open(
    std::filesystem::path root, types::ProjectState& document,
    std::optional<state::app::ProjectStorageMode> storage_mode, GhostProbeOptions ghosts = {});

}  // namespace tavik::commands::project
