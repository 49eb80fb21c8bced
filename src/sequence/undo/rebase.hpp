#pragma once
// Fitting undo steps to a project that another editor changed since they
// were recorded, and recording replays for sync.
//
// Whole-state snapshots are the only actions rewritten: the change between
// the step's two snapshots is inverted and applied with compare-and-set to
// the present state, so members the step did not touch keep the other
// editor's work. Every step is then proved on a copy: applying it and its
// counterparts must give back the present state, or the step is refused
// with "This undo conflicts with changes from another editor; their work
// was kept".

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "state/undo.hpp"
#include "types/project.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::sequence_undo::rebase {

// The state's JSON value without "project_info", "is_dirty" and
// "active_sequence_id": what two states are compared by.
Result<nlohmann::json> history_value(const types::ProjectState& state);

Result<state::UndoActions> rebase_snapshots(const state::UndoActions& actions,
                                            const state::UndoActions& counterparts,
                                            const types::ProjectState& state);

// Applies what can be applied in memory (sequence-level actions, the
// sequence list, whole states); media, file and trash actions are skipped.
Result<void> apply_memory_actions(types::ProjectState& state, const state::UndoActions& actions);

Result<state::UndoActions> prepare_history(const types::ProjectState& state,
                                           const state::UndoActions& actions,
                                           const state::UndoActions& counterparts);

// Records a replay in the window's journal: an "Edit" per replayed command,
// or whole-state "Revert" actions when more than commands ran.
Result<void> record_applied(state::app::AppState& app_state, const types::ProjectState& before,
                            const types::ProjectState& after, const state::UndoActions& applied);

}  // namespace tavik::commands::sequence_undo::rebase
