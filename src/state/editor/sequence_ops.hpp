#pragma once
// Small operations on a track's clip list that several handler families share.

#include <optional>
#include <utility>
#include <vector>

#include "types/clip/item.hpp"
#include "types/time.hpp"

namespace tavik::state::editor {

// Stable ascending sort by `timeline_in` in seconds (total order of doubles,
// so equal starts keep their previous order).
void sort_clips(std::vector<types::clip::ClipItem>& clips);

// True when [start, end) fits among `clips`, skipping `exclude`. Each end is
// pulled 1 ms inwards first, so touching or overlapping by less than 1 ms fits.
bool validate_no_overlap(const std::vector<types::clip::ClipItem>& clips, const types::Time& start,
                         const types::Time& end, const std::optional<utils::Uuid>& exclude);

// Both ends snapped to the frame grid; a range that was not empty but snaps
// empty or inverted keeps one frame after its snapped start.
std::pair<types::Time, types::Time> conform_range(const types::Time& start, const types::Time& end,
                                                  double fps);

}  // namespace tavik::state::editor
