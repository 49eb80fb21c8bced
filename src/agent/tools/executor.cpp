#include "agent/tools/executor.hpp"

#include "agent/tools/change_verify.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "sequence/sequence_edit.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "types/sequence.hpp"

namespace tavik::commands::agent_tools::executor {

namespace {

namespace ce = edit;

TavikError rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

std::uint64_t clip_count(const types::Sequence& sequence) {
    std::uint64_t count = 0;
    for (const auto& track : sequence.tracks) count += track.clips.size();
    return count;
}

std::optional<utils::Uuid> added_clip(const ce::EditCommand& command, const std::vector<ce::EditCommand>& inverse) {
    if (!std::holds_alternative<ce::AddClip>(command) || inverse.empty()) return std::nullopt;
    const auto* removal = std::get_if<ce::RemoveClips>(&inverse.front());
    if (removal == nullptr || removal->clip_ids.empty()) return std::nullopt;
    return removal->clip_ids.front();
}

}  // namespace

runtime::Task<Result<tools::Applied>> apply_command_detailed(BuildStep build, platform::AppHandle& app,
                                                             std::shared_ptr<state::app::AppState> state,
                                                             bool staged, change_verify::OwnStep* own) {
    auto edit = co_await sequence::SequenceEdit::begin(state, std::nullopt);
    if (!edit) co_return std::unexpected(std::move(edit.error()));
    // A change list that is running this call needs the step's boundaries
    // too, read here while the locks are held.
    change_verify::OwnStep logged;
    if (own == nullptr && change_verify::logs_steps(*state)) own = &logged;
    if (own != nullptr) own->open(edit->history(), *state);
    auto command = build(edit->sequence());
    if (!command) co_return std::unexpected(std::move(command.error()));
    if (!staged && std::holds_alternative<ce::RemoveClips>(*command)) co_return std::unexpected(rejected(std::string(kUnstagedRemoval)));

    auto applied = edit->apply(*command, &sequence::apply_agent_command);
    if (!applied) co_return std::unexpected(rejected("timeline edit failed: " + applied.error().to_string()));

    tools::Applied outcome;
    outcome.clip_count = clip_count(edit->sequence());
    outcome.added_clip_id = added_clip(*command, applied->inverse_commands);
    std::optional<types::Sequence> whole;
    if (!applied->delta) whole = edit->sequence();
    std::optional<sequence::SequenceTracksDelta> delta = std::move(applied->delta);

    edit->record_history(std::move(*command), std::move(applied->inverse_commands),
                         std::move(applied->restore_action));
    if (own != nullptr) {
        own->close(edit->history());
        change_verify::note_own_step(*state, *own);
    }
    co_await std::move(*edit).commit(false);

    if (delta) {
        tools::emit_sequence_updated_delta(app, *delta);
    } else {
        tools::emit_sequence_updated(app, *whole);
    }
    co_return outcome;
}

runtime::Task<Result<std::string>> apply_command(edit::EditCommand command, platform::AppHandle& app,
                                                 std::shared_ptr<state::app::AppState> state, bool staged) {
    if (!staged && std::holds_alternative<ce::RemoveClips>(command)) {
        co_return std::unexpected(rejected(std::string(kUnstagedRemoval)));
    }
    BuildStep build = [command = std::move(command)](const types::Sequence&) -> Result<ce::EditCommand> {
        return command;
    };
    auto applied = co_await apply_command_detailed(std::move(build), app, std::move(state), true);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    co_return applied->json();
}

}  // namespace tavik::commands::agent_tools::executor
