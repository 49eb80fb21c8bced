#pragma once
// The timeline journal entries the sequence commands write, one call each.
// Every call takes the window's journal lock for that one push and releases
// it before returning; callers hold the project lock (and, where they record
// history, the history lock) around it, never the other way round.

#include <cstddef>
#include <string>
#include <vector>

#include "edit/edit_command.hpp"
#include "types/project.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::sequence::journal {

// `Edit` with a copy of the command.
void push_edit(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& sequence_id,
               const edit::EditCommand& command);
// A transient step: kept as the journal's pending preview, no entry.
void preview(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& sequence_id,
             const edit::EditCommand& command, const std::vector<edit::EditCommand>& inverse);
// `Create` with a copy of the sequence at `index`.
void push_create(state::app::AppState& app, const types::ProjectState& project, const types::Sequence& sequence,
                 std::size_t index);
void push_rename(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& sequence_id,
                 const std::string& name);
void push_delete(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& sequence_id);
// `Nest` on the parent, with the selection and the name as sent.
void push_nest(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& parent_id,
               const std::vector<utils::Uuid>& clip_ids, const std::string& name, const utils::Uuid& child_id);

}  // namespace tavik::commands::sequence::journal
