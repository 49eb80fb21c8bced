#pragma once
// Playback frame arithmetic on a cache's frame grid: the time of a frame,
// the frame at a time (none where it cannot be located) and the end.

#include <cstdint>
#include <optional>

#include "mlt_engine/frame_grid.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

using mlt_engine::MltFrameGrid;

// f × den / num seconds; 0 for a zero rate.
double frame_time(const MltFrameGrid& grid, std::uint32_t frame);
// ⌊t × num / den + 0.000001⌋ saturated and limited to the last frame; none
// for a time that is not finite or negative, a zero rate or an empty grid.
std::optional<std::uint32_t> frame_at(const MltFrameGrid& grid, double seconds);
// n × den / num seconds.
double end_secs(const MltFrameGrid& grid);
// den / num seconds; 0 for an empty grid.
double frame_interval(const MltFrameGrid& grid);

}  // namespace tavik::commands::metal_preview::program::playback::worker
