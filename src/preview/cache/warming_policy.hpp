#pragma once
// The order in which frames around the playhead are warmed. Pure: no cache,
// no render engine.
//
//   alternating_plan(10, 100, 3, 100, 2)   // 10 11 8 9 12 13 7
//   heavy_first(10, {30, 12, 5}, plan, 9)  // heavy frames first, then the plan

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavik::commands::cache {

// Walks outward from `centre` one `step`-sized chunk at a time, alternately
// after and before it, over a window of at most 2 × half_window + 1 frames
// (and at most `capacity` and `total`) that lies inside [0, total). Every
// frame of the window occurs once; each chunk ascends.
std::vector<std::uint32_t> alternating_plan(std::uint32_t centre, std::uint32_t total, std::uint32_t half_window,
                                            std::size_t capacity, std::uint32_t step);

// The heavy frames at or after `centre` ascending, then those before it
// nearest first, then the plan's other frames in plan order; at most
// `limit` frames. Repeats among `heavy` fall away.
std::vector<std::uint32_t> heavy_first(std::uint32_t centre, std::span<const std::uint32_t> heavy,
                                       std::span<const std::uint32_t> plan, std::size_t limit);

}  // namespace tavik::commands::cache
