#pragma once
// A line's \pos or \move turned into a caption clip's position: a fixed
// point, or linear keyframes that carry the line across its movement window.
// Coordinates become percent of the frame through the script's play
// resolution, so the result holds whatever size the frame is drawn at.
//
//   project_ass_placement(AssPos{192, 144}, Time{2, 1}, 384, 288)
//       // Static {50 %, 50 %}

#include <vector>

#include "types/animation.hpp"
#include "types/caption/inline/placement.hpp"
#include "types/spatial/transform.hpp"
#include "types/time.hpp"

namespace tavik::types::caption::projection::ass_motion {

// A cue-local keyframe time from milliseconds, on the 300300-ticks-per-second
// grid (ticks rounded half away from zero), reduced; 0 ms is 0/1.
Time keyframe_time_from_ms(double ms);

// `duration` is the cue's length; the play resolution is never 0 here (the
// projection falls back to 384 x 288).
AnimatableValue<Position> project_ass_placement(const inline_tags::AssPlacement& placement,
                                                const Time& duration, double play_res_x,
                                                double play_res_y);

// Static when every keyframe holds the first one's value (a NaN coordinate
// equals nothing), else the keyframes as given. `keyframes` is never empty.
AnimatableValue<Position> animated_or_static(std::vector<Keyframe<Position>> keyframes);

}  // namespace tavik::types::caption::projection::ass_motion
