#pragma once
// Media references of a project's AI Studio graph
// (`.tavik/ai-studio/space-graph.json`), checked once when the project opens.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/app/project_domain.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {

struct GraphRepairReport {
    std::uint64_t probes_started = 0;
    std::uint64_t graph_lock_micros = 0;
    bool media_added = false;
    bool media_index_written = false;
    bool persisted = true;

    friend bool operator==(const GraphRepairReport&, const GraphRepairReport&) = default;
};

// `root`/.tavik/ai-studio/space-graph.json.
std::filesystem::path graph_path_for_root(const std::filesystem::path& root);

// Repairs the graph's media references of a project being opened (the
// document becomes the repaired copy). A project without a graph file gets
// the empty report. The graph is read and must be JSON (Io, Serialization);
// reconciling its references with the media pool is not built yet, so the
// document is left as it is and nothing is written.
runtime::Task<Result<GraphRepairReport>> repair_graph_refs_on_open(
    std::filesystem::path root, types::ProjectState& document,
    std::optional<state::app::ProjectStorageMode> storage_mode);

}  // namespace tavik::commands::project
