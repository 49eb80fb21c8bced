#pragma once
// The pieces nesting is built from: the time range of a selection, the child
// sequence's tracks with cleaned copies of the selected clips, and exact
// comparison of timeline times. Pure computations on data the caller holds.

#include <cstddef>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "types/sequence.hpp"

namespace tavik::commands::nest_clips {

// A parent track with selected clips: its index and the indices of the
// selected items on it, in track order.
struct SelectedTrack {
    std::size_t track_index = 0;
    std::vector<std::size_t> clip_indices;
};

// -1, 0 or 1 by exact rational value (cross products in 128 bits): unlike
// Time's own ordering, 1/3 and 0.333… seconds never tie by rounding.
int compare_exact(const types::Time& a, const types::Time& b);

// Earliest start and latest end over every selected item (exact); the first
// selected item of the first track seeds both. `selected` is not empty and
// none of its tracks is empty.
std::pair<types::Time, types::Time> selection_range(const types::Sequence& parent,
                                                    const std::vector<SelectedTrack>& selected);

// The version 5 id with `name_space` as namespace and the 16 bytes of `id`
// as name.
utils::Uuid derived_id(const utils::Uuid& name_space, const utils::Uuid& id);

}  // namespace tavik::commands::nest_clips

namespace tavik::commands::nest_clips::clip_clone {

// Groups with at least one member on the parent that is not selected.
std::unordered_set<utils::Uuid> incomplete_groups(const types::Sequence& parent,
                                                  const std::unordered_set<utils::Uuid>& selected_ids);

// What every copy onto one child track shares.
struct ChildClipContext {
    const std::unordered_set<utils::Uuid>& selected_ids;      // the whole selection
    const std::set<std::size_t>& selected_indices;             // on this parent track
    const std::unordered_set<utils::Uuid>& incomplete_groups;  // of the whole parent
    utils::Uuid child_track_id;
    types::Time selection_start;
};

// The item at `index` of its parent track, moved to the child's time and
// track; a group it does not take whole is cleared; a media clip keeps its
// link only to a selected partner and its transitions and crossfades only
// towards selected neighbours.
types::clip::ClipItem clone_child_clip(const types::clip::ClipItem& item, std::size_t index,
                                       const types::Track& parent_track, const ChildClipContext& context);

// The child sequence's track for one selected parent track: the parent
// track's settings under the derived id, the cleaned copies sorted by start.
types::Track child_track(const types::Sequence& parent, const SelectedTrack& selected,
                         const std::unordered_set<utils::Uuid>& selected_ids,
                         const types::Time& selection_start, const utils::Uuid& child_sequence_id);

}  // namespace tavik::commands::nest_clips::clip_clone
