#pragma once
// Whether a picture stands still where its reference moves: the finding the
// graphics tools and the export stand-still check give the model when a
// result freezes over seconds in which the reference it copies keeps
// moving.
//
// Reference motion values are sampled ten per second (value k describes the
// time k / 10 s), each a percentage of change; 0.3 or more counts as moving.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::tools_graphics_motion {

// A time span (start, end) in seconds.
using Span = std::pair<double, double>;

// The spans over which the reference moves, as the finding
// {"detail", "kind": "stands_still", "text"}; none when the reference moves
// over none of them. `rate` is the picture's sample rate, per second (for
// the frame counts). `reference_luma`, the reference's own luma samples,
// is taken for a description of how the reference slides over a span; no
// such measure is made yet, so the text names the spans alone.
std::optional<nlohmann::json> stopped(std::span<const Span> spans, std::span<const double> reference_motion,
                                      double rate, const std::optional<std::vector<std::string>>& reference_luma);

}  // namespace tavik::commands::agent_tools::tools_graphics_motion
