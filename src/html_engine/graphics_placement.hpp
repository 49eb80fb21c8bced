#pragma once
// One HTML composition placed on a sequence, as the program overlay sees
// it, and which placements are active at a time.
//
//   active_layers(placements, 3.0)   // [(placement, local time)] by stacking order

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::html_engine {

struct GraphicsPlacement {
    std::string path;    // the composition document
    double start = 0;    // sequence seconds; active for start <= t < end
    double end = 0;
    double offset = 0;   // local time = t - start + offset
    std::uint32_t order = 0;  // lower is drawn first
    std::optional<std::string> key;
    friend bool operator==(const GraphicsPlacement&, const GraphicsPlacement&) = default;
};

// The placements active at t with their local times, by order (stable).
std::vector<std::pair<GraphicsPlacement, double>> active_layers(const std::vector<GraphicsPlacement>& placements,
                                                                double t);

}  // namespace tavik::html_engine
