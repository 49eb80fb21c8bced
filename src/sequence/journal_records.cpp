#include "sequence/journal_records.hpp"

#include <utility>

#include "state/app/app_state.hpp"
#include "state/timeline_action.hpp"
#include "state/timeline_journal.hpp"

namespace tavik::commands::sequence::journal {

namespace ta = state::timeline_action;

namespace {

void push(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& sequence_id,
          state::TimelineAction action) {
    auto journal = app.project.timeline_journal();
    journal->push(project, sequence_id, std::move(action));
}

}  // namespace

void push_edit(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& sequence_id,
               const edit::EditCommand& command) {
    push(app, project, sequence_id, ta::Edit{command});
}

void preview(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& sequence_id,
             const edit::EditCommand& command, const std::vector<edit::EditCommand>& inverse) {
    auto journal = app.project.timeline_journal();
    journal->preview(project, sequence_id, command, inverse);
}

void push_create(state::app::AppState& app, const types::ProjectState& project, const types::Sequence& sequence,
                 std::size_t index) {
    push(app, project, sequence.id, ta::Create{sequence, static_cast<std::uint64_t>(index)});
}

void push_rename(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& sequence_id,
                 const std::string& name) {
    push(app, project, sequence_id, ta::Rename{name});
}

void push_delete(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& sequence_id) {
    push(app, project, sequence_id, ta::Delete{});
}

void push_nest(state::app::AppState& app, const types::ProjectState& project, const utils::Uuid& parent_id,
               const std::vector<utils::Uuid>& clip_ids, const std::string& name, const utils::Uuid& child_id) {
    push(app, project, parent_id, ta::Nest{clip_ids, name, child_id});
}

}  // namespace tavik::commands::sequence::journal
