#pragma once
// The undo actions and undo-stack steps the sequence commands record,
// gathered in one place so the commands read as the steps they take.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "edit/edit_command.hpp"
#include "state/undo.hpp"
#include "state/undo_action.hpp"
#include "types/project.hpp"

namespace tavik::commands::sequence::history_actions {

// Runs `command` on that sequence, or on the active one without an id.
state::UndoAction command(const std::optional<utils::Uuid>& sequence_id, edit::EditCommand command);
// Puts a text clip's (or one of its layers') whole position value back.
state::UndoAction restore_text_position(const std::optional<utils::Uuid>& sequence_id, const utils::Uuid& clip_id,
                                        types::AnimatableValue<types::Position> position);
state::UndoAction restore_layer_position(const std::optional<utils::Uuid>& sequence_id, const utils::Uuid& clip_id,
                                         const utils::Uuid& layer_id,
                                         types::AnimatableValue<types::Position> position);
// Clears a text clip's own font weight.
state::UndoAction clear_text_weight(const std::optional<utils::Uuid>& sequence_id, const utils::Uuid& clip_id);
// Puts a removed caption document back whole at its index, active again
// when it was.
state::UndoAction restore_caption_document(const std::optional<utils::Uuid>& sequence_id,
                                           const types::caption::CaptionDocument& document, std::size_t index,
                                           bool was_active);
// A whole-state snapshot, sharing unchanged parts with the stack's entries.
state::UndoAction replace_project_state(state::UndoStack& stack, const types::ProjectState& project);
state::UndoAction insert_sequence(std::optional<utils::Uuid> active_sequence_id, std::size_t index,
                                  types::Sequence sequence);
state::UndoAction remove_sequence(const utils::Uuid& sequence_id);

// A restore action that stands for the whole undo list (a position put back
// whole makes the inverse commands redundant); others are appended to it.
bool replaces_undo_list(const state::UndoAction& action);

bool group_open(const state::UndoStack& stack);
void push(state::UndoStack& stack, std::string label, std::vector<state::UndoAction> redo,
          std::vector<state::UndoAction> undo);
void push_to_group(state::UndoStack& stack, std::vector<state::UndoAction> redo,
                   std::vector<state::UndoAction> undo);
void begin_sequence_group(state::UndoStack& stack, std::string label, const std::optional<utils::Uuid>& target);
// Closes the latest open bookend with this target (or without one) and one
// group level. False when none matches; with no group open and no target
// nothing is closed and the answer is true.
bool close_bookend(state::UndoStack& stack, const std::optional<utils::Uuid>& target);

}  // namespace tavik::commands::sequence::history_actions
