#pragma once
// Replaying undo actions on the open project.
//
// `apply_actions` applies one list front to back to a copy of the project
// and swaps the copy in only when every action succeeded, so a failed replay
// leaves the state as it was. Actions that touch the disk (text files, the
// trash, moves of project files, bin folders) cannot be taken back that way:
// when such an action ran before the failure the error names it.
//
// `collect_undo_redo_actions` walks the history for an undo, a redo or a
// jump; `make_result` builds the answer the page receives.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "commands/sequence/edit_sequence.hpp"
#include "base/error.hpp"
#include "state/undo.hpp"
#include "state/undo_action.hpp"
#include "types/project.hpp"

namespace tavik::commands::sequence_undo {

struct ApplyOutcome {
    std::vector<std::string> text_files;        // rewritten, in action order
    std::vector<utils::Uuid> affected_clips;    // in action order, repeats kept
    std::vector<utils::Uuid> changed_sequences;  // each once
    bool media_changed = false;
    bool files_moved = false;
    bool bins_changed = false;
    bool sequences_changed = false;
};

// The actions to replay for one step and their counterparts.
using StepActions = std::pair<state::UndoActions, state::UndoActions>;

Result<ApplyOutcome> apply_actions(types::ProjectState& project, const state::UndoActions& actions);
// The same steps on `project` itself, without the copy: a failure leaves
// what earlier actions did. For working copies that are thrown away then.
Result<ApplyOutcome> apply_actions_in_place(types::ProjectState& project, const state::UndoActions& actions);

// Moves the stack's position from `current` to `target` one entry at a
// time and collects each step: (undo, redo) going down, (redo, undo) going
// up. Fails with "Nothing to undo" / "Nothing to redo", leaving the
// position where the walk stopped.
Result<std::vector<StepActions>> collect_undo_redo_actions(state::UndoStack& stack, std::size_t target,
                                                           std::size_t current);

Result<commands::sequence::EditResult> make_result(const types::ProjectState& project,
                                                   std::vector<utils::Uuid> affected_clips,
                                                   bool include_media);

// Agent rollback: applies and drops the outcome.
Result<void> reverse_batch_actions(types::ProjectState& project, const state::UndoActions& actions);

// Removes the sequence (an unknown id does nothing); when it was active, the
// one now at its place, else the one before it, else none becomes active.
void remove_sequence_for_history(types::ProjectState& state, const utils::Uuid& id);

// The project folder: two levels above a workspace entry file.
std::optional<std::filesystem::path> project_root(const types::ProjectState& project);

// The nesting step that `AddNestedClip` goes to instead of the sequence
// editor: (project, index of the target sequence, command) → inverse
// commands. Until one is installed the command is refused.
using AddNestedClipStep = std::function<Result<std::vector<commands::edit::EditCommand>>(
    types::ProjectState&, std::size_t, const commands::edit::AddNestedClip&)>;
void set_add_nested_clip_step(AddNestedClipStep step);

}  // namespace tavik::commands::sequence_undo
