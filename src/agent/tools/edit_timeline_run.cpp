// The edit_timeline tool runner: the dry run and the real edit in one
// transaction, so that nothing can change the sequence between the two.

#include "agent/tools/edit_timeline.hpp"

#include "agent/tools/executor.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::edit_timeline {

namespace {

constexpr std::string_view kEditTimelineTool = "edit_timeline";

ToolOutcome edit_timeline_failed(const TavikError& error) { return {tool_result::tool_error_json(error), true}; }

struct AppliedStep {
    edit::EditCommand command;
    sequence::AppliedEdit applied;
};

}  // namespace

runtime::Task<ToolOutcome> execute(ToolCall call) {
    auto read = json::from_text<EditTimelineArgs>(call.args);
    if (!read) {
        co_return ToolOutcome{tool_result::error_json("invalid args for " + std::string(kEditTimelineTool) + ": " +
                                                      read.error().to_string()),
                              true};
    }
    if (read->commands.empty()) {
        co_return edit_timeline_failed(error_kind::AgentToolRejected{
            "commands is empty; send at least one edit (edit_command_reference lists them)"});
    }
    auto begun = co_await sequence::SequenceEdit::begin(call.state, std::nullopt);
    if (!begun) co_return edit_timeline_failed(begun.error());
    sequence::SequenceEdit edit = std::move(*begun);

    const types::Sequence before = edit.sequence();
    types::Sequence scratch = before;
    RemovedObjects removals(before);
    auto tried = try_on(edit.project(), scratch, std::move(read->commands), &removals);
    if (!tried) co_return edit_timeline_failed(tried.error());
    const std::size_t removed = removals.count();
    if (removed > 0 && !call.staged_apply) {
        co_return edit_timeline_failed(error_kind::AgentToolRejected{
            std::string(executor::kUnstagedRemoval) + " (the batch removes " + std::to_string(removed) +
            (removed == 1 ? " object)" : " objects)")});
    }

    // Every command for real first; the history is written only when all
    // of them applied, and a refusal puts the sequence back as it was.
    std::vector<AppliedStep> steps;
    steps.reserve(tried->size());
    for (std::size_t i = 0; i < tried->size(); ++i) {
        auto applied = edit.apply((*tried)[i].command, &sequence::apply_agent_command);
        if (!applied) {
            edit.sequence() = before;
            co_return edit_timeline_failed(error_kind::AgentToolRejected{
                "commands[" + std::to_string(i) + "] (" + (*tried)[i].type +
                "): " + applied.error().to_string() + "; nothing was applied"});
        }
        steps.push_back(AppliedStep{std::move((*tried)[i].command), std::move(*applied)});
    }
    auto& history = edit.history();
    history.begin_sequence_group("Agent edit", before.id);
    for (AppliedStep& step : steps) {
        edit.record_history(std::move(step.command), std::move(step.applied.inverse_commands),
                            std::move(step.applied.restore_action));
    }
    // The level's bookend goes with it: left behind, a later end of some
    // other group would match it and close the wrong level.
    sequence::history_actions::close_bookend(history, before.id);
    const types::Sequence after = edit.sequence();
    co_await std::move(edit).commit(false);
    if (call.app != nullptr) tools::emit_sequence_updated(*call.app, after);

    const nlohmann::json answer = {{"applied", steps.size()}, {"ok", true}, {"removed", removed}};
    co_return ToolOutcome{answer.dump(), false};
}

}  // namespace tavik::commands::agent_tools::edit_timeline

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::edit_timeline::EditTimelineArgs);
