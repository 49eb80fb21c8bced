#include "local_models/jobs_recovery.hpp"

#include <algorithm>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

using tavik::local_models::jobs::recovery::LocalTaskLookup;

template <>
struct tavik::json::Codec<LocalTaskLookup>
    : tavik::json::Record<LocalTaskLookup, "LocalTaskLookup", tavik::json::strict> {
    static constexpr auto fields = std::tuple{
        field<"graphNodeId">(&LocalTaskLookup::graph_node_id),
        field<"graphResultId">(&LocalTaskLookup::graph_result_id),
    };
};

namespace tavik::local_models::jobs {

namespace recovery {

JobResult<std::vector<LocalTaskLookup>> lookups_from_value(const nlohmann::json& value) {
    auto lookups = json::from_value<std::vector<LocalTaskLookup>>(value);
    if (!lookups) return std::unexpected(lookups.error().to_string());
    return std::move(*lookups);
}

nlohmann::json matches_to_value(const std::vector<LocalTaskMatch>& matches) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& m : matches) {
        // A value tree sorts its keys; the page reads them by name.
        out.push_back({{"taskId", m.task_id}, {"graphNodeId", m.graph_node_id}, {"graphResultId", m.graph_result_id}});
    }
    return out;
}

}  // namespace recovery

JobResult<std::vector<recovery::LocalTaskMatch>> LocalJobStore::find_correlated_for_owners(
    const std::filesystem::path& project_path, std::span<const LocalJobOwner> owners,
    std::span<const recovery::LocalTaskLookup> lookups) {
    const auto fail = [](const char* message) { return std::unexpected(std::string(message)); };
    if (auto ok = validate_access_owners(owners); !ok) return std::unexpected(ok.error());
    if (lookups.empty() || lookups.size() > 128) return fail("Local task lookup requires 1 through 128 slots");
    // Every slot is checked before anything is read.
    for (const auto& lookup : lookups) {
        if (!valid_graph_id(lookup.graph_node_id) || !valid_graph_id(lookup.graph_result_id)) {
            return fail("Local task lookup IDs must be nonblank, at most 256 bytes, without NUL");
        }
    }
    auto project = canonical_project(project_path);
    if (!project) return std::unexpected(project.error());
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());

    std::vector<recovery::LocalTaskMatch> matches;
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        const auto& lookup = lookups[i];
        const bool asked_before = std::any_of(lookups.begin(), lookups.begin() + static_cast<std::ptrdiff_t>(i),
                                              [&](const recovery::LocalTaskLookup& earlier) {
                                                  return earlier.graph_node_id == lookup.graph_node_id &&
                                                         earlier.graph_result_id == lookup.graph_result_id;
                                              });
        if (asked_before) continue;
        std::optional<std::string> found;
        for (const auto& owner : owners) {
            const auto key = CorrelationKey::of(*project, owner, lookup.graph_node_id, lookup.graph_result_id);
            const CorrelationState::Slot* slot = correlation_.find(key);
            if (!slot) continue;
            const auto* task_id = std::get_if<std::string>(slot);
            if (!task_id) return fail("Multiple local tasks claim the same output slot");
            // The index was built at open; the entry on disk must still say
            // the same before its task is handed out.
            auto job = load(*task_id);
            if (!job) return std::unexpected(job.error());
            const auto on_disk = job_key(*job);
            if (!on_disk || *on_disk != key) return fail("Local task correlation or ownership changed on disk");
            if (found && *found != *task_id) {
                return fail("Multiple local tasks claim the same output slot across Sync modes");
            }
            found = *task_id;
        }
        if (found) matches.push_back({*found, lookup.graph_node_id, lookup.graph_result_id});
    }
    return matches;
}

}  // namespace tavik::local_models::jobs
