#pragma once
// The media sources of an AI Studio graph and their agreement with the
// project's media bin. A media source is the `data.source` object of any
// object whose `kind` is "media-source", at any depth; this module finds
// them, marks those whose media cannot be found (`nativeMediaUnavailable`
// true, `isOffline` true or false), clears the marks of those that can,
// and points sources at the bin item that now stands for their media.
// No input or output, no locks: callers own or hold what they pass.
//
//   auto result = reconcile_cached_graph_refs(graph, project_copy, cached);
//   if (result.graph_changed) … write the indented graph …

#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

struct GraphRefReconcileResult {
    // Old `mediaItemId` text → the id text of the item standing for it.
    std::unordered_map<std::string, std::string> rewrites;
    std::size_t probes_started = 0;
    bool media_added = false;
    bool graph_changed = false;
};

// Calls `visit` with every media source of `graph`, depth first in
// pre-order, members in ascending key order.
void visit_media_sources_mut(nlohmann::json& graph, const std::function<void(nlohmann::json& source)>& visit);

// `nativeMediaUnavailable` true and `isOffline` as given; `changed` is set
// only when a member was written.
void mark_native_unavailable(nlohmann::json& source, bool is_offline, bool& changed);
// Removes both markers; `changed` is set when one was there.
void clear_native_unavailable(nlohmann::json& source, bool& changed);

// Points the source at `new_id` and records old → new in the result (when
// the texts differ).
void rewrite_source_id(nlohmann::json& source, const std::string& old_id, const utils::Uuid& new_id,
                       GraphRefReconcileResult& result);

// Every source's `mediaItemId` and `frameSourceOf` that is a key of
// `rewrites` takes the mapped text.
void apply_related_id_rewrites(nlohmann::json& graph, const std::unordered_map<std::string, std::string>& rewrites,
                               bool& changed);

// Reconciles the graph with `project`'s media items and the window's
// cached media items (a cached item the graph uses is appended to the
// project); both the graph and the project are changed in place.
GraphRefReconcileResult reconcile_cached_graph_refs(nlohmann::json& graph, types::ProjectState& project,
                                                    const std::map<utils::Uuid, types::MediaItem>& cached);

// The `mediaItemId` of a source as a UUID, either case of hex digits.
std::optional<utils::Uuid> source_media_uuid(const nlohmann::json& source);

}  // namespace tavik::commands::project
