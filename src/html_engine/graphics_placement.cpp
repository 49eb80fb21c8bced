#include "html_engine/graphics_placement.hpp"

#include <algorithm>

namespace tavik::html_engine {

std::vector<std::pair<GraphicsPlacement, double>> active_layers(const std::vector<GraphicsPlacement>& placements,
                                                                double t) {
    std::vector<std::pair<GraphicsPlacement, double>> out;
    for (const GraphicsPlacement& p : placements) {
        if (p.start <= t && t < p.end) out.emplace_back(p, page_time(p, t));
    }
    std::ranges::stable_sort(out, {}, [](const auto& layer) { return layer.first.track; });
    return out;
}

}  // namespace tavik::html_engine
