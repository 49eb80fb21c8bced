#pragma once
// Whether a change removes things the user made, told by object identity:
// every object of a project or a sequence has an id, and a change after
// which some id is gone removes objects. Renaming, moving and adding keep or
// add ids and never count as removals.
//
//   if (disposition::project_disposition(before, after)) ...  // must be approved

#include <functional>
#include <unordered_set>

#include "types/project.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::disposition {

using ObjectIds = std::unordered_set<utils::Uuid>;

// The sequence, its markers, tracks and clips of every kind, and its caption
// documents with their styles, files (and the files' own styles), layers and
// cues.
ObjectIds sequence_object_ids(const types::Sequence& sequence);
// The same ids handed to `visit` one by one (an id met twice comes twice),
// for a caller that only looks them up.
void each_sequence_object_id(const types::Sequence& sequence, const std::function<void(const utils::Uuid&)>& visit);

// Every media item and media folder, and the ids of every sequence.
ObjectIds project_object_ids(const types::ProjectState& state);

// True when some object of `before` is missing from `after`.
bool project_disposition(const types::ProjectState& before, const types::ProjectState& after);

}  // namespace tavik::commands::agent_tools::disposition
