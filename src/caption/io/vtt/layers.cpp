#include "caption/io/vtt/layers.hpp"

#include <bit>
#include <cstdint>
#include <map>
#include <utility>

namespace tavik::caption::io::vtt {

std::vector<types::caption::CaptionLayer> partition_same_time_cues(
    std::vector<types::caption::CaptionCue> cues) {
    // Timings compare as the bits of their seconds, as the times are seen.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seen;
    std::vector<std::vector<types::caption::CaptionCue>> groups(1);
    for (auto& cue : cues) {
        const auto key = std::pair{std::bit_cast<std::uint64_t>(cue.start.to_seconds()),
                                   std::bit_cast<std::uint64_t>(cue.end.to_seconds())};
        const std::size_t layer = seen[key]++;
        if (layer >= groups.size()) groups.resize(layer + 1);
        groups[layer].push_back(std::move(cue));
    }
    return types::caption::layers_from_cue_groups(std::move(groups));
}

}  // namespace tavik::caption::io::vtt
