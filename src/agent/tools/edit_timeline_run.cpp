// The edit_timeline tool runner. The dry run and the removal count hold the
// project's read lock only while they copy and compute; then every command
// is its own edit transaction inside one undo group, with no lock held
// between two of them, so the page stays responsive during a long batch.
// What lands in between is not lost when a later command fails: the
// rollback puts the snapshot back only when every step since the group
// opened is the batch's own, and otherwise reverses just those.

#include "agent/tools/edit_timeline.hpp"

#include <utility>

#include "agent/tools/change_verify.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "sequence/helpers.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::edit_timeline {

namespace {

constexpr std::string_view kEditTimelineTool = "edit_timeline";

ToolOutcome edit_batch_failed(const TavikError& error) { return {tool_result::tool_error_json(error), true}; }

TavikError edit_batch_rejected(std::string message) { return error_kind::AgentToolRejected{std::move(message)}; }

std::string edit_batch_failure_text(std::size_t index, std::string_view type, const TavikError& error) {
    return "commands[" + std::to_string(index) + "] (" + std::string(type) + "): " + error.to_string();
}

// The clip an AddClip made: the first clip of the inverse RemoveClips.
std::optional<utils::Uuid> edit_batch_new_clip(const edit::EditCommand& command,
                                               const std::vector<edit::EditCommand>& inverse) {
    if (!std::holds_alternative<edit::AddClip>(command) || inverse.empty()) return std::nullopt;
    const auto* removal = std::get_if<edit::RemoveClips>(&inverse.front());
    if (removal == nullptr || removal->clip_ids.empty()) return std::nullopt;
    return removal->clip_ids.front();
}

struct EditBatchDryRun {
    std::vector<ParsedCommand> parsed;
    std::size_t removed = 0;
    // The sequence the dry run checked: every command applies to it, even
    // when the page makes another one active mid-batch.
    utils::Uuid sequence_id;
};

runtime::Task<Result<EditBatchDryRun>> edit_batch_dry_run(state::app::AppState& state,
                                                          std::vector<nlohmann::json> commands) {
    auto project = co_await state.project.project.read();
    auto index = sequence::active_sequence_index(*project);
    if (!index) co_return std::unexpected(std::move(index.error()));
    const types::Sequence& active = project->sequences[*index];
    types::Sequence scratch = active;
    RemovedObjects removals(active);
    auto tried = try_on(*project, scratch, std::move(commands), &removals);
    if (!tried) co_return std::unexpected(std::move(tried.error()));
    co_return EditBatchDryRun{std::move(*tried), removals.count(), active.id};
}

runtime::Task<state::UndoMark> edit_batch_open_group(state::app::AppState& state, std::string label) {
    sequence::HistoryLock locks = co_await sequence::HistoryLock::take(state);
    state::UndoStack& history = locks.history();
    history.begin_sequence_group(std::move(label), std::nullopt);
    co_return history.mark().value_or(state::UndoMark{});
}

// One command as one edit transaction: history entry, commit, the page told.
// Its boundaries are read while the transaction holds its locks, so nothing
// another writer does can fall inside them.
runtime::Task<Result<nlohmann::json>> edit_batch_apply_one(platform::AppHandle* app,
                                                           std::shared_ptr<state::app::AppState> state,
                                                           ParsedCommand step, bool staged, utils::Uuid sequence_id,
                                                           change_verify::OwnStep& own,
                                                           const InsideCommand& inside, std::size_t index) {
    auto begun = co_await sequence::SequenceEdit::begin(state, sequence_id);
    if (!begun) co_return std::unexpected(std::move(begun.error()));
    sequence::SequenceEdit edit = std::move(*begun);
    own.open(edit.history(), *state);
    if (!staged && std::holds_alternative<edit::RemoveClips>(step.command)) {
        co_return std::unexpected(edit_batch_rejected(std::string(executor::kUnstagedRemoval)));
    }
    auto applied = edit.apply(step.command, &sequence::apply_agent_command);
    if (!applied) co_return std::unexpected(edit_batch_rejected("timeline edit failed: " + applied.error().to_string()));

    nlohmann::json entry = {{"type", step.type}};
    if (auto added = edit_batch_new_clip(step.command, applied->inverse_commands)) {
        entry["new_clip_id"] = added->to_string();
    }
    std::optional<types::Sequence> whole;
    if (!applied->delta) whole = edit.sequence();
    std::optional<sequence::SequenceTracksDelta> delta = std::move(applied->delta);
    edit.record_history(std::move(step.command), std::move(applied->inverse_commands),
                        std::move(applied->restore_action));
    own.close(edit.history());
    change_verify::note_own_step(*state, own);
    if (inside) inside(index);
    co_await std::move(edit).commit(false);
    if (app != nullptr) {
        if (delta) {
            tools::emit_sequence_updated_delta(*app, *delta);
        } else {
            tools::emit_sequence_updated(*app, *whole);
        }
    }
    co_return entry;
}

}  // namespace

std::string undo_label(const std::optional<std::string>& label) {
    return "AI Edit: " + (label ? *label : std::string("timeline"));
}

runtime::Task<ToolOutcome> execute(ToolCall call) {
    auto running = execute_with(std::move(call), {});
    co_return co_await std::move(running);
}

runtime::Task<ToolOutcome> execute_with(ToolCall call, BetweenCommands between) {
    auto running = execute_with(std::move(call), std::move(between), {});
    co_return co_await std::move(running);
}

runtime::Task<ToolOutcome> execute_with(ToolCall call, BetweenCommands between, InsideCommand inside) {
    auto read = json::from_text<EditTimelineArgs>(call.args);
    if (!read) {
        co_return edit_batch_failed(
            edit_batch_rejected("invalid args for " + std::string(kEditTimelineTool) + ": " + read.error().to_string()));
    }
    if (read->commands.empty() || read->commands.size() > kMaxBatchCommands) {
        co_return edit_batch_failed(edit_batch_rejected("send 1 to " + std::to_string(kMaxBatchCommands) + " commands"));
    }
    std::shared_ptr<state::app::AppState> state = call.state;
    auto trying = edit_batch_dry_run(*state, std::move(read->commands));
    Result<EditBatchDryRun> tried = co_await std::move(trying);
    if (!tried) co_return edit_batch_failed(tried.error());
    if (tried->removed > 0 && !call.staged_apply) {
        co_return edit_batch_failed(edit_batch_rejected(
            "this batch removes " + std::to_string(tried->removed) +
            " object(s) from the timeline; stage the same call with propose_changes (op \"edit_timeline\")"));
    }

    auto snapshotting = change_verify::snapshot(*state);
    change_verify::Snapshot snapshot = co_await std::move(snapshotting);
    auto opening = edit_batch_open_group(*state, undo_label(read->label));
    const state::UndoMark opened = co_await std::move(opening);
    change_verify::RollbackMark mark;
    mark.at = opened;
    mark.steps.emplace();

    nlohmann::json results = nlohmann::json::array();
    std::vector<ParsedCommand>& steps = tried->parsed;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (between) {
            runtime::Task<void> waiting = between(i);
            co_await std::move(waiting);
        }
        const std::string type = steps[i].type;
        change_verify::OwnStep own;
        auto applying = edit_batch_apply_one(call.app, state, std::move(steps[i]), call.staged_apply,
                                             tried->sequence_id, own, inside, i);
        Result<nlohmann::json> entry = co_await std::move(applying);
        if (own.read) mark.steps->push_back(std::move(own));
        if (entry) {
            results.push_back(std::move(*entry));
            continue;
        }
        const std::string failure = edit_batch_failure_text(i, type, entry.error());
        auto rolling = change_verify::rollback(call.app, state, std::move(mark), snapshot.writes,
                                               std::move(snapshot.state));
        Result<void> rolled = co_await std::move(rolling);
        co_await tools::end_undo_group(*state);
        if (!rolled) {
            // The batch's own steps were reversed but not the others': say
            // which command failed and what stayed.
            co_return edit_batch_failed(edit_batch_rejected(failure + "; " + rolled.error().to_string()));
        }
        co_return edit_batch_failed(edit_batch_rejected(failure + "; nothing was applied"));
    }
    co_await tools::end_undo_group(*state);

    const nlohmann::json answer = {{"applied", results.size()}, {"ok", true}, {"results", std::move(results)}};
    co_return ToolOutcome{answer.dump(), false};
}

}  // namespace tavik::commands::agent_tools::edit_timeline

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::edit_timeline::EditTimelineArgs);
