#pragma once
// The open's reconciliation of an AI Studio graph with its project: like the
// cached reconciliation, and in addition a source whose id names no bin item
// but whose `filePath` names a file ("ghost media") has that file probed and
// added to the bin under the source's id. At most 8 files per run, 4 probes
// at a time, each bounded to 2 seconds.
//
//   GhostProbeOptions options{probe, /*absolute_paths_allowed=*/!shared};
//   auto result = co_await reconcile_legacy_graph_refs(graph, project_copy, root, options);

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "persistence/ai_studio/ai_studio_refs_graph.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {
struct ProjectState;
}
namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::project {

inline constexpr std::size_t kGhostProbeLimit = 8;
inline constexpr std::size_t kGhostProbesAtOnce = 4;
inline constexpr std::chrono::milliseconds kGhostProbeBound{2000};

// A file to probe and the id its media item gets.
struct ProbeCandidate {
    std::filesystem::path path;
    utils::Uuid media_id;
};

// The bounded media probe: a file and its time bound to the file's media
// info (on the blocking pool), or the probe's error.
using GhostMediaProbe =
    std::function<runtime::Task<Result<types::MediaInfo>>(std::filesystem::path path, std::chrono::milliseconds bound)>;

struct GhostProbeOptions {
    // Empty: every probe fails with "MLT probe runtime is not installed".
    GhostMediaProbe probe;
    // False for a graph that came from a server (a team-owned project or a
    // legacy canvas share): its absolute paths name nothing on this machine.
    bool absolute_paths_allowed = true;
};

// The application's bounded MLT probe; empty when no media engine runs.
GhostMediaProbe app_ghost_media_probe(const platform::AppHandle& app);

// The local file a source's `filePath` names: "${PROJECT}" followed by
// separators and a relative path lies inside `<root>/.tavik`; such a path
// with a ".." component, or one that leaves the project root once its links
// are resolved, names nothing. An absolute path names itself when allowed;
// web addresses, relative paths and the empty text name nothing.
std::optional<std::filesystem::path> resolve_local_graph_path(std::string_view file_path,
                                                              const std::filesystem::path& root,
                                                              bool absolute_paths_allowed = true);

// The bin item made from a probed candidate.
types::MediaItem media_item_from_probe(ProbeCandidate candidate, types::MediaInfo info);

// Reconciles the graph (changed in place) with `project` (probed media
// appended to its media items, sorted by path). Never fails: a probe's
// error marks that file's sources offline.
runtime::Task<GraphRefReconcileResult> reconcile_legacy_graph_refs(nlohmann::json& graph, types::ProjectState& project,
                                                                   std::filesystem::path root,
                                                                   GhostProbeOptions options);

}  // namespace tavik::commands::project
