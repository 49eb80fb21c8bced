#pragma once
// Whole frames and syntax-tree durations, the two ways XMEML counts time.
//
// A rate that is an exact fraction (25, 24000/1001 as `<timebase>24</timebase>
// <ntsc>TRUE</ntsc>` reads, 29.97 as written) is counted exactly: frames
// become exact times and times become frames with one rounding at the end,
// so an import, an export and a second import land on the same frames
// however long the timeline.

#include <cstdint>
#include <optional>

#include "taviklang/ast/time.hpp"
#include "utils/exact_fraction.hpp"

namespace taviklang::interchange::xmeml {

// Nearest integer, halves away from zero, limited to the 64-bit range; NaN
// is 0.
std::int64_t round_frames(double value);

// The exact fraction a rate stands for: one of the exact rates of
// utils/exact_fraction.hpp, or a whole rate up to 2^20; none for any other
// value.
std::optional<tavik::utils::exact_fraction::ExactRate> exact_rate(double fps);

// The rate a file written with `timebase` and the NTSC flag counts in:
// timebase × 1000/1001 when NTSC, else the timebase.
double xmeml_fps(double timebase, bool ntsc);

// The frame of `d` at `rate`. A timecode written at (nearly) this rate is
// counted as written, at its whole rate; anything else is rate × seconds,
// rounded once (exactly for an exact rate).
std::int64_t frames_at(const ast::Duration& d, double rate);

// round((b − a) × rate), the frames between two times, exact for an exact
// rate; never negative.
std::int64_t frames_between(const ast::Time& a, const ast::Time& b, double rate);

// `frames` counted at `from` as frames at `to`, rounded once; never negative.
std::int64_t convert_frames(std::int64_t frames, double from, double to);

// `frames` at `rate`: the exact time frames / rate (the tick grid of
// 1/300300 s for a rate without an exact form), with the timecode at the
// rounded rate as its notation; zero for no frames or no rate.
//   frames_to_duration(90061, 25)   01:00:02:11@25, 3602.44 s
//   frames_to_duration(3500, 24000.0 / 1001)   3500 × 1001/24000 s (145.979…)
ast::Duration frames_to_duration(std::int64_t frames, double rate);

}  // namespace taviklang::interchange::xmeml
