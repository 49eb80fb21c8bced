#pragma once
// Where to look in a video: times placed closer together where the
// picture changes more, measured from a thumbnail strip (tiles side by side
// in time order), with a third of the weight spread evenly so that still
// stretches are visited too.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavik::commands::agent_tools::look_motion {

// An 8-bit RGBA strip of `tiles` equal tiles side by side.
struct Strip {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

// tiles − 1 changes, change j of tile j against tile j + 1: the mean
// absolute byte difference (alpha included), 0 to 255.
std::vector<double> strip_changes(const Strip& strip, std::size_t tiles);

// n ascending times in 0 … last, denser where the changes are larger;
// `span` is the duration the strip covers.
std::vector<double> motion_times(const std::vector<double>& changes, std::size_t n, double span, double last);

}  // namespace tavik::commands::agent_tools::look_motion
