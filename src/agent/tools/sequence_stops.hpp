#pragma once
// Where a rendered track freezes while its reference moves: motion tracks
// built step by step from samples, and the held spans found in them.
//
// A motion value is a percentage of change between a sample and the one
// about a tenth of a second before it; the reference's values are sampled
// ten per second.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/tools_graphics_motion.hpp"

namespace tavik::commands::agent_tools::sequence_stops {

using tools_graphics_motion::LumaFrames;
using tools_graphics_motion::Span;

// About a tenth of a second in samples at `rate` per second, at least one
// (halves rounded away from zero): how far back a sample is compared.
std::size_t step_for(double rate);

// `count` values: 100 for the first `n` (nothing to compare with yet), then
// compare(i - n, i).
std::vector<double> steps_by(std::size_t n, std::size_t count,
                             const std::function<double(std::size_t, std::size_t)>& compare);

// One track's motion values, sampled at the rate `issue` is given, from
// `start` seconds.
struct Track {
    double start = 0;
    std::vector<double> motion;
};

struct Issue {
    nlohmann::json finding;
    std::vector<Span> spans;  // every held span, in order
};

// The spans where a track holds still (below 0.3, at most a fifth of the
// reference's motion), in order; none for a rate that is not a positive
// number.
std::vector<Span> held_spans(std::span<const Track> tracks, std::span<const double> reference_motion, double rate);

// The held spans while the reference moves, and the finding over them
// (telling how the reference slides, given its 10-per-second luma maps);
// none when the reference moves over none, or the rate is not a positive
// number.
std::optional<Issue> issue(std::span<const Track> tracks, std::span<const double> reference_motion,
                           const std::optional<LumaFrames>& reference_luma, double rate);

}  // namespace tavik::commands::agent_tools::sequence_stops
