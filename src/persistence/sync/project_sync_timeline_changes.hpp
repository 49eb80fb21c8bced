#pragma once
// What the live timeline sync derives from two versions of a project's
// timeline document: the edits that turn the sequences of one into those of
// the other. The catalogue asks for them when a caller records a change
// without knowing its edits, so that its history still says what moved.
// In order: a "Delete" per removed sequence, then per sequence of `next` an
// "Import" (or "Revert") of its changed JSON form or a "Create" at its
// place, then one "Order" when the replayed list still differs from
// `next`'s ids. Replaying the edits on `previous` gives `next`'s sequences.

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace tavik::state {
struct TimelineEdit;
}

namespace tavik::commands::project::project_sync_timeline_changes {

// The edits that turn `previous`'s sequences into `next`'s (both timeline
// values: the catalogue's form or a portable document's "timeline"); `as_revert` records them as reverts
// instead of imports.
Result<std::vector<state::TimelineEdit>> sequence_changes(const nlohmann::json& previous, const nlohmann::json& next,
                                                          bool as_revert);

}  // namespace tavik::commands::project::project_sync_timeline_changes
