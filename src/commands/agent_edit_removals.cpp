#include "commands/agent_edit_removals.hpp"

#include <algorithm>

#include "agent/tools/edit_timeline.hpp"
#include "ipc/bind.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::agent_tools {

runtime::Task<Result<std::size_t>> agent_edit_timeline_removals(std::shared_ptr<state::ProjectSession> session,
                                                                nlohmann::json batches) {
    if (!batches.is_array() || !std::all_of(batches.begin(), batches.end(), [](const auto& b) { return b.is_array(); })) {
        co_return std::unexpected(TavikError::edit_rejected("batches must be a list of edit command lists"));
    }
    auto project = co_await session->state().project.project.read();
    if (!project->active_sequence_id) co_return std::unexpected(TavikError::edit_rejected("No active sequence"));
    const auto active = std::find_if(project->sequences.begin(), project->sequences.end(),
                                     [&](const types::Sequence& s) { return s.id == *project->active_sequence_id; });
    if (active == project->sequences.end()) co_return std::unexpected(TavikError::edit_rejected("No active sequence"));
    types::Sequence scratch = *active;
    // Counted over every step of every batch, as the real edits would run.
    edit_timeline::RemovedObjects removed(*active);
    for (auto& batch : batches) {
        auto tried = edit_timeline::try_on(*project, scratch, batch.get<std::vector<nlohmann::json>>(), &removed);
        if (!tried) co_return std::unexpected(std::move(tried.error()));
    }
    co_return removed.count();
}

Result<void> register_edit_removal_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    return ipc::bind_command(dispatcher, "agent_edit_timeline_removals", &agent_edit_timeline_removals,
                             ipc::arg::session("state"), json<nlohmann::json>("batches"));
}

}  // namespace tavik::commands::agent_tools
