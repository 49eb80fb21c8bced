#include "sequence/undo/live_edit.hpp"

#include <set>
#include <string>

#include "edit/edit_command.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"
#include "state/timeline_action.hpp"
#include "state/undo_action.hpp"

namespace tavik::commands::sequence_undo {

runtime::Task<Result<std::size_t>> close_live_edits(state::app::AppState& app, LiveEditClose which,
                                                    std::chrono::steady_clock::time_point now) {
    std::set<utils::Uuid> touched;
    std::size_t closed = 0;
    {
        sequence::HistoryLock locks = co_await sequence::HistoryLock::with_project_read(app);
        state::UndoStack* stack = &locks.history();
        const types::ProjectState* project = &locks.view();
        std::vector<state::LiveEdit> live;
        {
            auto journal = app.project.timeline_journal();
            journal->bind(*project);
            live = which == LiveEditClose::all ? journal->take_live_edits()
                                               : journal->take_idle_live_edits(now, kLiveEditIdleBound);
            for (const state::LiveEdit& e : live) {
                if (!e.last_command) continue;
                journal->push(*project, e.sequence_id, state::edit_action(*e.last_command));
            }
        }  // the journal is a leaf: released before the history is touched
        for (state::LiveEdit& e : live) {
            if (!e.last_command) continue;
            state::UndoActions redo{state::sequence_command_action(e.sequence_id, *e.last_command)};
            state::UndoActions undo = state::sequence_command_actions(e.sequence_id, std::move(e.inverse));
            // The kind name as it stands ("SetTrackName"), not the
            // spelt-out label an ordinary edit's entry gets.
            stack->record(std::string(edit::kind_name(*e.last_command)), std::move(redo), std::move(undo));
            touched.insert(e.sequence_id);
            ++closed;
        }
    }
    for (const utils::Uuid& id : touched) co_await app.project.dirty->mark_sequence(id);
    co_return closed;
}

}  // namespace tavik::commands::sequence_undo
