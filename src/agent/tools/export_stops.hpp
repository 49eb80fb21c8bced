#pragma once
// Where a rendered result freezes while the reference it is compared with
// keeps moving, from luma samples of the result's frames; the moments to
// show of those freezes; and the process-wide note of which reference was
// last looked at beside a sequence.
//
//   auto found = stops(frames, {reference_motion, std::nullopt}, 30, 0);
//   if (found) show(ends(found->spans, 1.0 / 30));  // up to six times, in pairs

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/sequence_stops.hpp"

namespace tavik::commands::agent_tools::export_stops {

using sequence_stops::Span;

struct Reference {
    std::vector<double> motion;                      // ten per second
    std::optional<sequence_stops::LumaFrames> luma;  // its own luma maps, ten per second, when known
};

struct Stops {
    nlohmann::json finding;
    std::vector<Span> spans;
};

// One value per sample: 100 for the first tenth of a second (at least one
// sample), then the mean absolute luma change from the sample that far
// before, as a percentage; samples of unequal or no size score 100.
std::vector<double> motion_track(std::span<const std::string> frames, double rate);

// `frames`: one byte string of luma values per sample, `rate` per second,
// in time order. Only freezes that end after `after` seconds count.
std::optional<Stops> stops(std::span<const std::string> frames, const Reference& reference, double rate,
                           double after);

// The start and last shown moment (end less `margin`, never before the
// start) of each of the three longest spans, by start.
std::vector<double> ends(std::span<const Span> spans, double margin);

void note_beside(std::string reference);
std::optional<std::string> beside_reference();

}  // namespace tavik::commands::agent_tools::export_stops
