#pragma once
// Which moments of a video a look shows, and how many frames each contact
// sheet of that look holds. Pure; the frame extraction and the sheets
// themselves are drawn by the render engine and `look_sheet`.
//
//   auto moments = video_look::look_times(60.0, std::nullopt, std::nullopt);  // 20 spread moments
//   auto sizes = video_look::sheet_sizes(moments.size());                     // {10, 10}

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tavik::commands::agent_tools::video_look {

inline constexpr std::size_t kMaxMoments = 30;
inline constexpr std::size_t kMaxTilesPerSheet = 10;

// The number of evenly spread moments of a video of that length: one per
// three seconds (halves away from zero), at least 8 and at most 30; 8 when
// the length is not a finite number.
std::size_t spread_count(double duration);

// The moments to look at, ascending, none within 0.01 s of the one kept
// before it, at most 30: the finite `times` clamped into the video (when
// any remain), else `seconds` clamped, else the evenly spread default over
// [0, duration - 0.1].
std::vector<double> look_times(double duration, std::optional<double> seconds,
                               std::optional<std::span<const double>> times);

// The tiles of each sheet for `count` frames: ceil(count / 10) sheets (at
// least one) of ceil(count / sheets) tiles, the last one holding the rest.
std::vector<std::size_t> sheet_sizes(std::size_t count);

}  // namespace tavik::commands::agent_tools::video_look
