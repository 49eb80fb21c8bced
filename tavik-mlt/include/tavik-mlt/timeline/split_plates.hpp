#pragma once
// Which tracks of a compiled contract make up a layer the preview
// composites itself while the user drags a clip: the plates below and
// above the dragged layer, and the layer alone.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline::split_plates {

using TrackMask = std::vector<bool>;

// One flag per compiled track: true where the layer's tracks appear, in
// order. None when the contracts disagree on the sequence, the frame lies
// past an explicit duration, or a layer track is not found in order.
std::optional<TrackMask> plate_track_mask(const TimelineSpec& compiled, const TimelineSpec& layer,
                                          std::uint32_t frame);

// The compiled contract with the layer's tracks in place of the tracks they
// match (ignoring transforms and crops), and those tracks' mask. None when
// the requested size has another aspect than the layer or a clip cannot be
// given a neutral transform.
std::optional<std::pair<TimelineSpec, TrackMask>> isolated_in(const TimelineSpec& compiled,
                                                              const TimelineSpec& layer,
                                                              std::uint32_t frame,
                                                              std::uint32_t width,
                                                              std::uint32_t height);

// Whether `isolated_in` at the compiled contract's own profile size gives a
// result.
bool isolates_in(const TimelineSpec& compiled, const TimelineSpec& layer, std::uint32_t frame);

}  // namespace tavik::mlt::timeline::split_plates
