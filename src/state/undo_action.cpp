#include "state/undo_action.hpp"

namespace tavik::state {

ProjectSnapshot ProjectSnapshot::capture(const types::ProjectState& state) {
    ProjectSnapshot out;
    out.project_info = state.project_info;
    out.media_items = std::make_shared<const std::vector<types::MediaItem>>(state.media_items);
    out.media_folders = std::make_shared<const std::vector<types::MediaFolder>>(state.media_folders);
    out.project_settings = std::make_shared<const types::ProjectSettings>(state.project_settings);
    out.sequences.reserve(state.sequences.size());
    for (const types::Sequence& s : state.sequences) out.sequences.push_back(std::make_shared<const types::Sequence>(s));
    out.active_sequence_id = state.active_sequence_id;
    out.is_dirty = state.is_dirty;
    return out;
}

types::ProjectState ProjectSnapshot::to_state() const {
    types::ProjectState out;
    out.project_info = project_info;
    if (media_items) out.media_items = *media_items;
    if (media_folders) out.media_folders = *media_folders;
    if (project_settings) out.project_settings = *project_settings;
    out.sequences.reserve(sequences.size());
    for (const auto& s : sequences) {
        if (s) out.sequences.push_back(*s);
    }
    out.active_sequence_id = active_sequence_id;
    out.is_dirty = is_dirty;
    return out;
}

const types::Sequence* ProjectSnapshot::find_sequence(const utils::Uuid& id) const {
    for (const auto& s : sequences) {
        if (s && s->id == id) return s.get();
    }
    return nullptr;
}

const undo_action::ProjectActionVariant* UndoAction::project() const {
    const auto* p = std::get_if<undo_action::Project>(this);
    return p ? &p->action : nullptr;
}

bool UndoAction::moves_trash() const {
    return project_as<undo_action::RequarantineTrash>() != nullptr ||
           project_as<undo_action::RestoreTrash>() != nullptr;
}

UndoAction command_action(EditCommand command) { return undo_action::Command{std::move(command)}; }

UndoAction sequence_command_action(const utils::Uuid& sequence_id, EditCommand command) {
    return undo_action::SequenceCommand{sequence_id, std::move(command)};
}

UndoActions sequence_command_actions(const utils::Uuid& sequence_id, std::vector<EditCommand> commands) {
    UndoActions out;
    out.reserve(commands.size());
    for (EditCommand& c : commands) out.push_back(sequence_command_action(sequence_id, std::move(c)));
    return out;
}

}  // namespace tavik::state
