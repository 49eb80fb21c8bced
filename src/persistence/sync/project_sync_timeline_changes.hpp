#pragma once
// What the live timeline sync derives from two versions of a project's
// timeline document: the edits that turn the sequences of one into those of
// the other. The catalogue asks for them when a caller records a change
// without knowing its edits, so that its history still says what moved.
//
// The derivation arrives with the live timeline sync; until then it answers
// no edits, and a recorded change carries an empty list, as a reload does.

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace tavik::state {
struct TimelineEdit;
}

namespace tavik::commands::project::project_sync_timeline_changes {

// The edits that turn `previous`'s sequences into `next`'s (both project
// documents in their catalogue form); `as_revert` records them as reverts
// instead of imports.
Result<std::vector<state::TimelineEdit>> sequence_changes(const nlohmann::json& previous, const nlohmann::json& next,
                                                          bool as_revert);

}  // namespace tavik::commands::project::project_sync_timeline_changes
