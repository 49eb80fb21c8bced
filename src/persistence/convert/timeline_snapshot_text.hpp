#pragma once
// The catalogue's Timeline snapshot read straight from its stored text into
// the project's records. The value tree apply_timeline_snapshot reads costs
// several times the records it becomes: on a project of many clips building
// and freeing it was the larger part of opening from the catalogue.
//
//   auto records = read_timeline_snapshot_text(head_text.state_json);
//   if (!records) ... load the document's tree and apply_timeline_snapshot ...
//   apply_timeline_snapshot_records(project, std::move(*records), bindings);

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "state/local_project_repository/contract.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {

struct TimelineSnapshotRecords {
    types::ProjectSettings project_settings;
    std::vector<types::Sequence> sequences;
    std::optional<utils::Uuid> active_sequence_id;
};

// The records of a version-1 snapshot whose text reads cleanly (UTF-8, no
// repeated key, every part present and of its record's form). None for any
// other text: the tree road then reads it, repairs a damaged row and words
// the error exactly as before, so this never decides an outcome of its own.
std::optional<TimelineSnapshotRecords> read_timeline_snapshot_text(std::string_view text);

// What apply_timeline_snapshot does with a snapshot's tree, from its records.
Result<void> apply_timeline_snapshot_records(
    types::ProjectState& project, TimelineSnapshotRecords records,
    const std::vector<state::local_project_repository::ProjectPathBinding>& path_bindings);

}  // namespace tavik::commands::project
