#pragma once
// Recording a whole-state change of a window's project (an import, a
// restore, a reload, an undo that puts a whole state back) as timeline
// edits in its journal, so that a synced project can ship them: one
// "Import" (or "Revert") per changed sequence, carrying the compare-and-set
// change of its JSON form (a new sequence from Missing, a removed one to
// Missing), and one "Order" when the list of sequence ids changed.

#include "error.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project::project_sync_timeline_operations {

// `as_revert` records changed sequences as reverts instead of imports.
Result<void> record_import(state::app::AppState& app_state, const types::ProjectState& before,
                           const types::ProjectState& after, bool as_revert);

}  // namespace tavik::commands::project::project_sync_timeline_operations
