#pragma once
// Frame-rate correction for containers that report a time base as the
// frame rate: the rate the presentation timestamps actually show.

#include <cstdint>
#include <optional>
#include <vector>

namespace tavik::mlt::media_probe {

// The rate the timestamps (milliseconds) show, when the reported rate is a
// time base (1000 or more) and the timestamps strictly increase; none when
// no correction applies.
std::optional<double> corrected_frame_rate(const std::vector<std::uint32_t>& timestamps_ms,
                                           double reported_rate);

// Reported rates from which the correction is tried.
inline constexpr double kTimeBaseRate = 1000.0;

}  // namespace tavik::mlt::media_probe
