#include "sequence/history_actions.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace tavik::commands::sequence::history_actions {

namespace ua = state::undo_action;

state::UndoAction command(const std::optional<utils::Uuid>& sequence_id, edit::EditCommand command) {
    if (sequence_id) return ua::SequenceCommand{*sequence_id, std::move(command)};
    return ua::Command{std::move(command)};
}

state::UndoAction restore_text_position(const std::optional<utils::Uuid>& sequence_id, const utils::Uuid& clip_id,
                                        types::AnimatableValue<types::Position> position) {
    return ua::RestoreTextPosition{sequence_id, clip_id, std::move(position)};
}

state::UndoAction restore_layer_position(const std::optional<utils::Uuid>& sequence_id, const utils::Uuid& clip_id,
                                         const utils::Uuid& layer_id,
                                         types::AnimatableValue<types::Position> position) {
    return ua::RestoreLayerPosition{sequence_id, clip_id, layer_id, std::move(position)};
}

state::UndoAction clear_text_weight(const std::optional<utils::Uuid>& sequence_id, const utils::Uuid& clip_id) {
    return ua::ClearTextWeight{sequence_id, clip_id};
}

state::UndoAction restore_caption_document(const std::optional<utils::Uuid>& sequence_id,
                                           const types::caption::CaptionDocument& document, std::size_t index,
                                           bool was_active) {
    return ua::RestoreCaptionDocument{sequence_id, document, static_cast<std::uint64_t>(index), was_active};
}

state::UndoAction replace_project_state(state::UndoStack& stack, const types::ProjectState& project) {
    return ua::ReplaceProjectState{stack.snapshot(project)};
}

state::UndoAction insert_sequence(std::optional<utils::Uuid> active_sequence_id, std::size_t index,
                                  types::Sequence sequence) {
    return ua::InsertSequence{active_sequence_id, static_cast<std::uint64_t>(index),
                              std::make_shared<const types::Sequence>(std::move(sequence))};
}

state::UndoAction remove_sequence(const utils::Uuid& sequence_id) { return ua::RemoveSequence{sequence_id}; }

bool replaces_undo_list(const state::UndoAction& action) {
    return std::holds_alternative<ua::RestoreTextPosition>(action) ||
           std::holds_alternative<ua::RestoreLayerPosition>(action) ||
           std::holds_alternative<ua::RestoreCaptionDocument>(action);
}

bool group_open(const state::UndoStack& stack) { return stack.group_open(); }

void push(state::UndoStack& stack, std::string label, std::vector<state::UndoAction> redo,
          std::vector<state::UndoAction> undo) {
    stack.push(std::move(label), std::move(redo), std::move(undo));
}

void push_to_group(state::UndoStack& stack, std::vector<state::UndoAction> redo,
                   std::vector<state::UndoAction> undo) {
    stack.push_to_group(std::move(redo), std::move(undo));
}

void begin_sequence_group(state::UndoStack& stack, std::string label, const std::optional<utils::Uuid>& target) {
    stack.begin_sequence_group(std::move(label), target);
}

bool close_bookend(state::UndoStack& stack, const std::optional<utils::Uuid>& target) {
    auto& bookends = stack.open_bookends();
    if (bookends.empty()) return !target;
    const auto match = std::find(bookends.rbegin(), bookends.rend(), target);
    if (match == bookends.rend()) return false;
    bookends.erase(std::next(match).base());
    // The bookends and the depth move together; a stack cleared under an
    // open group has neither.
    if (stack.group_depth() > 0) stack.finish_group_level();
    return true;
}

}  // namespace tavik::commands::sequence::history_actions
