#pragma once
// The timeline checkpoint of save-on-edit: for a synced project, the
// journal's pending edits are recorded in the local catalogue soon after
// they are made, so the sync can ship them before the project is saved.
// Projects without an id, without a catalogue or not synced have nothing to
// record. A synced project's pending journal entries become one revision of
// its timeline document (kind "timeline-checkpoint") carrying their edits,
// which the live timeline sync then owes the server; the journal lets go of
// them once the revision is written. While a live edit is open the
// checkpoint fails, so its entries stay pending and it is tried again.
//
//   auto done = co_await checkpoint(app, state);

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project::project_sync_timeline_checkpoint {

inline constexpr std::string_view kCheckpointReason = "timeline-checkpoint";

runtime::Task<Result<void>> checkpoint(platform::AppHandle& app, state::app::AppState& state);

// The steps after the sync state was read, under the caller's lifecycle
// lock: the journal's batch, the conversion and the catalogue transaction.
runtime::Task<Result<void>> record_synced_checkpoint(platform::AppHandle& app, state::app::AppState& state,
                                                     const state::LocalProjectCatalog& catalog,
                                                     types::project_model::ProjectId project_id);

}  // namespace tavik::commands::project::project_sync_timeline_checkpoint
