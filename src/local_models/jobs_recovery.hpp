#pragma once
// Finding a local task again from the generation-graph slot it fills.
//
// A node on the page knows only its graph node id and the result slot it
// fills; after a restart it asks which task was producing that slot. The
// answer comes from the store's correlation index, checked against the
// entry on disk, and names a task only when exactly one task claims the
// slot across the caller's owners: a slot two tasks claim answers an error
// rather than a guess.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_models/jobs.hpp"

namespace tavik::local_models::jobs::recovery {

struct LocalTaskLookup {
    std::string graph_node_id;
    std::string graph_result_id;
};

struct LocalTaskMatch {
    std::string task_id;
    std::string graph_node_id;
    std::string graph_result_id;
};

// The page's list of `{graphNodeId, graphResultId}` objects (or two-string
// arrays); unknown and repeated keys are refused.
JobResult<std::vector<LocalTaskLookup>> lookups_from_value(const nlohmann::json& value);
// `[{taskId, graphNodeId, graphResultId}, ...]`.
nlohmann::json matches_to_value(const std::vector<LocalTaskMatch>& matches);

}  // namespace tavik::local_models::jobs::recovery
