#pragma once
// Source arithmetic of media clips that play at a speed: how much source a
// stretch of timeline consumes, cutting a speed curve to a sub-range, moving
// a clip's edges and splitting it. Results that are not exact land on the
// 1/300300 s tick grid.

#include <cstdint>

#include "types/animation.hpp"
#include "types/clip/media.hpp"
#include "types/time.hpp"

namespace tavik::state::editor {

// Tolerance of ripple, straddle and cut tests, in seconds.
inline constexpr double kRippleEps = 0.000001;

// `seconds` rounded to the nearest 1/300300 s, halves away from zero,
// reduced (0 is 0/1). Saturates at the 64-bit numerator range; NaN gives 0.
types::Time round_to_ticks(double seconds);

// The source length covered while the timeline runs from `from` to `to`
// (clip-relative); negative when `to` < `from`. Negative speeds count by
// magnitude. Keyframed speeds are summed frame by frame at `fps`.
types::Time source_travel(const types::AnimatableValue<double>& speed, const types::Time& from,
                          const types::Time& to, double fps);

// The speed restricted to [from, to] and rebased to start at 0. A static
// speed comes back unchanged; keyframed speeds are resampled once per frame
// with collinear runs merged.
types::AnimatableValue<double> speed_window(const types::AnimatableValue<double>& speed,
                                            const types::Time& from, const types::Time& to,
                                            double fps);

// Moves the start edge by `delta` (positive shortens the clip).
void roll_start(types::clip::Clip& clip, const types::Time& delta, double fps);
// Moves the end edge by `delta` (positive lengthens the clip).
void roll_end(types::clip::Clip& clip, const types::Time& delta, double fps);

// `left` is the clip being split (unchanged so far); `right` its copy whose
// `timeline_in` already holds the split point. Sets both pieces' source
// ranges, speeds and the left piece's end.
void split_media(types::clip::Clip& left, types::clip::Clip& right, double fps);

// The source shift of a neighbour whose edge moves by `delta` in a slide.
types::Time slide_source_delta(const types::clip::Clip& clip, const types::Time& delta);

}  // namespace tavik::state::editor
