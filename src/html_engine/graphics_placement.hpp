#pragma once
// One HTML graphic clip placed on a sequence, as the program overlay and the
// engine hosts see it, and which placements are active at a time.
//
//   active_layers(placements, 3.0)   // [(placement, page time)], lower tracks first

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::html_engine {

struct GraphicsPlacement {
    std::string path;    // the composition file
    double start = 0;    // sequence seconds on the frame grid; active for start <= t < end
    double end = 0;
    double offset = 0;   // page time = t - start + offset
    std::uint32_t track = 0;  // among the sequence's video tracks, 0 = first
    // Page-state JSON (anchor placement); none when the graphic declares no
    // anchors.
    std::optional<std::string> state;
    // Times compare as numbers, so a NaN never matches.
    friend bool operator==(const GraphicsPlacement&, const GraphicsPlacement&) = default;
};

// The page time of a placement at sequence time t.
inline double page_time(const GraphicsPlacement& placement, double t) {
    return t - placement.start + placement.offset;
}

// The placements active at t with their page times, by track (stable), so
// drawing the list in order puts higher tracks on top.
std::vector<std::pair<GraphicsPlacement, double>> active_layers(const std::vector<GraphicsPlacement>& placements,
                                                                double t);

}  // namespace tavik::html_engine
