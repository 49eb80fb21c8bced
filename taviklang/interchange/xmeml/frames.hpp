#pragma once
// Whole frames and syntax-tree durations, the two ways XMEML counts time.

#include <cstdint>

#include "taviklang/ast/time.hpp"

namespace taviklang::interchange::xmeml {

// Nearest integer, halves away from zero, limited to the 64-bit range; NaN
// is 0.
std::int64_t round_frames(double value);

// The frame of `d` at `rate`. A timecode written at (nearly) this rate is
// counted as written, at its whole rate; anything else is rate × seconds,
// rounded.
std::int64_t frames_at(const ast::Duration& d, double rate);

// `frames` at `rate` as a timecode at the rounded rate and its reading in
// seconds on the 1/300300 grid; zero for no frames or no rate. A rate under
// 0.5 gives plain seconds.
//   frames_to_duration(90061, 25)   01:00:02:11@25, 3602.44 s
ast::Duration frames_to_duration(std::int64_t frames, double rate);

}  // namespace taviklang::interchange::xmeml
