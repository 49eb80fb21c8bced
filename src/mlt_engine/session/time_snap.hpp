#pragma once
// Moving a requested time onto the frames a media file really has: its
// presentation times, or near its keyframes, both in whole milliseconds,
// ascending.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

namespace tavik::mlt_engine::session {

// Finite and not negative (-0 counts as 0): the times the media workers
// accept.
inline bool valid_media_time(double seconds) { return std::isfinite(seconds) && seconds >= 0.0; }

// t × 1000 rounded half away from zero as u32: NaN or negative gives 0,
// 4294967295 and above give 4294967295.
std::uint32_t whole_milliseconds(double seconds);

// The last presentation time at or before t, or the first when all are
// later, in seconds. `times` is not empty.
double snap_to_presentation(std::span<const std::uint32_t> times, double seconds);

// The first presentation time after t (compared in whole milliseconds), in
// seconds; none when t is at or past the last.
std::optional<double> next_presentation_after(std::span<const std::uint32_t> times, double seconds);

// At most two frame durations after the keyframe at or before t (0.08 s
// when the rate is unknown or at most 1 fps); a time before the first
// keyframe, or with no keyframes, stays as it is.
double snap_near_keyframe(std::span<const std::uint32_t> keyframes, double frame_rate, double seconds);

}  // namespace tavik::mlt_engine::session
