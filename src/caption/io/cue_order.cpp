#include "caption/io/cue_order.hpp"

#include <algorithm>

namespace tavik::caption::io {

std::vector<PlacedCue> cues_by_start(const types::caption::CaptionFile& file, Layers layers,
                                     EqualStarts equal_starts) {
    std::vector<PlacedCue> placed;
    for (const auto& layer : file.layers) {
        if (layers == Layers::VisibleOnly && !layer.visible) continue;
        for (const auto& cue : layer.cues) placed.push_back({&cue, layer.z_index});
    }
    if (equal_starts == EqualStarts::LowerZIndexFirst) {
        std::ranges::stable_sort(placed, [](const PlacedCue& a, const PlacedCue& b) {
            return types::caption::starts_before(*a.cue, a.z_index, *b.cue, b.z_index);
        });
    } else {
        std::ranges::stable_sort(placed, [](const PlacedCue& a, const PlacedCue& b) {
            return types::caption::starts_before(*a.cue, *b.cue);
        });
    }
    return placed;
}

}  // namespace tavik::caption::io
