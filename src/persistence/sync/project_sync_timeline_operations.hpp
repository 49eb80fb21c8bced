#pragma once
// Recording a whole-state change of a window's project (an import, a
// restore, a reload, an undo that puts a whole state back) as timeline
// edits in its journal, so that a synced project can ship them: the
// `sequence_changes` of the two portable timelines ("Delete", "Import" or
// "Revert" with the compare-and-set change of a sequence's JSON form,
// "Create", and one "Order" when the list of sequence ids changed), each of
// which a peer can replay.

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::state {
struct TimelineEdit;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project::project_sync_timeline_operations {

// `as_revert` records changed sequences as reverts instead of imports.
Result<void> record_import(state::app::AppState& app_state, const types::ProjectState& before,
                           const types::ProjectState& after, bool as_revert);

// The journal's edits as the catalogue and the peers take them: a JSON array
// without the fields that only hold on this machine. LUT paths are still
// this machine's paths: their portable keys come with the LUT file sync.
// Serialization when an edit cannot be written.
Result<nlohmann::json> portable_edits(const types::ProjectState& project, std::span<const state::TimelineEdit> edits);

// Sets every member named "source_path" or "ocio_config_path", at any depth,
// to null; the members stay.
void remove_device_fields(nlohmann::json& value);

}  // namespace tavik::commands::project::project_sync_timeline_operations
