#pragma once
// The colour values a compiled graph can change in place: the static
// values of Basic Color and Tone filters without curves.

#include <optional>
#include <utility>
#include <vector>

#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline::live_color {

// (property, value) pairs of a live colour filter, in property order; none
// for every other filter.
std::optional<std::vector<std::pair<const char*, double>>> properties(const VideoFilterSpec& filter);

// A copy with every live colour value set to 0: two contracts whose
// stripped forms are equal differ at most in live colour values.
TimelineSpec stripped(const TimelineSpec& spec);

}  // namespace tavik::mlt::timeline::live_color
