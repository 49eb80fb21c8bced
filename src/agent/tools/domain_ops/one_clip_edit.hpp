#pragma once
// The frame of the agent tools that change one clip with one edit command:
// read the record ("invalid args for {tool}: {}"), parse its clip id, make
// the checks that need no project, then build the command from the locked
// active sequence inside the edit transaction and apply it. Every refusal
// comes before the commit, so a refused call leaves no undo entry, journal
// entry or revision.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "runtime/runtime.hpp"
#include "sequence/sequence_edit.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"

namespace tavik::commands::agent_tools::domain_ops {

// A clip tool called without a project window.
inline ToolOutcome no_window_outcome(std::string_view tool) {
    return ToolOutcome{tool_result::error_json(std::string(tool) + " needs an open project window"), true};
}

// The record of a clip tool's call and the clip it names.
template <class Args>
struct OpenedClipCall {
    Args args;
    utils::Uuid clip_id;
};

// What every clip tool checks first, in this order: the window, the record
// ("invalid args for {tool}: {}"), the clip id; else the outcome to answer.
template <class Args>
std::expected<OpenedClipCall<Args>, ToolOutcome> open_clip_call(const ToolCall& call, std::string_view tool) {
    if (call.app == nullptr || !call.state) return std::unexpected(no_window_outcome(tool));
    auto args = executor::read_tool_args<Args>(tool, call.args);
    if (!args) return std::unexpected(ToolOutcome{tool_result::error_json(args.error()), true});
    auto clip_id = executor::parse_clip_id(args->clip_id);
    if (!clip_id) return std::unexpected(outcome_of(std::unexpected(std::move(clip_id.error()))));
    return OpenedClipCall<Args>{std::move(*args), *clip_id};
}

// `check(args)` → Result<void>; `build(sequence, clip id, args)` →
// Result<EditCommand>; `answer(applied)` → the result text.
template <class Args, class Check, class Build, class Answer>
runtime::Task<ToolOutcome> edit_one_clip(ToolCall call, std::string_view tool, Check check, Build build,
                                         Answer answer) {
    auto opened = open_clip_call<Args>(call, tool);
    if (!opened) co_return std::move(opened.error());
    if (Result<void> checked = check(opened->args); !checked) co_return outcome_of(std::unexpected(checked.error()));
    const utils::Uuid id = opened->clip_id;
    auto shared = std::make_shared<Args>(std::move(opened->args));
    executor::BuildStep step = [build, shared, id](const types::Sequence& sequence) -> Result<edit::EditCommand> {
        return build(sequence, id, *shared);
    };
    auto applying = executor::apply_command_detailed(std::move(step), *call.app, call.state, call.staged_apply);
    Result<tools::Applied> applied = co_await std::move(applying);
    if (!applied) co_return outcome_of(std::unexpected(std::move(applied.error())));
    co_return ToolOutcome{answer(*applied), false};
}

// Builds several commands from the locked active sequence and applies them
// in one transaction: either all of them land (one history step each, so an
// open undo group takes them as one entry) or, when one is refused, the
// sequence is put back as it was and nothing is recorded. Answers how many
// commands landed.
using ManyCommandsStep = std::function<Result<std::vector<edit::EditCommand>>(const types::Sequence& sequence)>;

inline runtime::Task<Result<std::size_t>> apply_commands_all_or_none(ManyCommandsStep build, platform::AppHandle& app,
                                                                     std::shared_ptr<state::app::AppState> state,
                                                                     bool staged) {
    auto beginning = sequence::SequenceEdit::begin(state, std::nullopt);
    Result<sequence::SequenceEdit> begun = co_await std::move(beginning);
    if (!begun) co_return std::unexpected(std::move(begun.error()));
    sequence::SequenceEdit transaction = std::move(*begun);
    Result<std::vector<edit::EditCommand>> commands = build(transaction.sequence());
    if (!commands) co_return std::unexpected(std::move(commands.error()));
    for (const edit::EditCommand& command : *commands) {
        if (!staged && std::holds_alternative<edit::RemoveClips>(command)) {
            co_return std::unexpected(
                TavikError{error_kind::AgentToolRejected{std::string(executor::kUnstagedRemoval)}});
        }
    }
    const types::Sequence before = transaction.sequence();
    const bool was_dirty = transaction.project().is_dirty;
    std::vector<sequence::AppliedEdit> landed;
    landed.reserve(commands->size());
    for (const edit::EditCommand& command : *commands) {
        auto applied = transaction.apply(command, &sequence::apply_agent_command);
        if (!applied) {
            transaction.sequence() = before;
            transaction.project().is_dirty = was_dirty;
            co_return std::unexpected(TavikError{
                error_kind::AgentToolRejected{"timeline edit failed: " + applied.error().to_string()}});
        }
        landed.push_back(std::move(*applied));
    }
    for (std::size_t i = 0; i < landed.size(); ++i) {
        transaction.record_history(std::move((*commands)[i]), std::move(landed[i].inverse_commands),
                            std::move(landed[i].restore_action));
    }
    const types::Sequence whole = transaction.sequence();
    auto committing = std::move(transaction).commit(false);
    co_await std::move(committing);
    tools::emit_sequence_updated(app, whole);
    co_return landed.size();
}

// apply_commands_all_or_none inside the undo group `label`, so what lands
// is one undo entry; the group is closed whatever the outcome.
inline runtime::Task<Result<std::size_t>> apply_commands_in_undo_group(std::string label, ManyCommandsStep build,
                                                                       const ToolCall& call) {
    auto opening = tools::begin_undo_group(*call.state, std::move(label));
    co_await std::move(opening);
    auto applying = apply_commands_all_or_none(std::move(build), *call.app, call.state, call.staged_apply);
    Result<std::size_t> applied = co_await std::move(applying);
    auto closing = tools::end_undo_group(*call.state);
    co_await std::move(closing);
    co_return applied;
}

// The Applied JSON {"clip_count", "ok"}.
inline std::string applied_answer(const tools::Applied& applied) { return applied.json(); }

}  // namespace tavik::commands::agent_tools::domain_ops
