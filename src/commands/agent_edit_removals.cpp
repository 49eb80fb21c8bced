#include "commands/agent_edit_removals.hpp"

#include <algorithm>

#include "agent/tools/edit_timeline.hpp"
#include "ipc/bind.hpp"
#include "sequence/helpers.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::agent_tools {

runtime::Task<Result<std::size_t>> agent_edit_timeline_removals(std::shared_ptr<state::ProjectSession> session,
                                                                nlohmann::json calls) {
    if (!calls.is_array()) {
        co_return std::unexpected(TavikError::edit_rejected("calls must be a list of edit_timeline arguments"));
    }
    auto project = co_await session->state().project.project.read();
    auto index = sequence::active_sequence_index(*project);
    if (!index) co_return std::unexpected(std::move(index.error()));
    const types::Sequence& active = project->sequences[*index];
    types::Sequence scratch = active;
    // Counted over every step of every call, as the real edits would run:
    // a clip removed and added back under its id was still replaced.
    edit_timeline::RemovedObjects removed(active);
    for (const nlohmann::json& call : calls) {
        auto args = json::from_value<edit_timeline::EditTimelineArgs>(call);
        if (!args) {
            co_return std::unexpected(TavikError(
                error_kind::AgentToolRejected{"invalid args for edit_timeline: " + args.error().to_string()}));
        }
        auto tried = edit_timeline::try_on(*project, scratch, std::move(args->commands), &removed);
        if (!tried) co_return std::unexpected(std::move(tried.error()));
    }
    co_return removed.count();
}

Result<void> register_edit_removal_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    return ipc::bind_command(dispatcher, "agent_edit_timeline_removals", &agent_edit_timeline_removals,
                             ipc::arg::session("state"), json<nlohmann::json>("calls"));
}

}  // namespace tavik::commands::agent_tools
