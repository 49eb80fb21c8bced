#pragma once
// The order in which the caption writers put a file's cues: by start time,
// stably, so cues with equal starts keep layer-list and cue-list order
// unless the layer's z_index is asked to decide first.

#include <cstdint>
#include <vector>

#include "types/caption/file.hpp"

namespace tavik::caption::io {

struct PlacedCue {
    const types::caption::CaptionCue* cue = nullptr;
    std::int32_t z_index = 0;  // of the cue's layer
};

enum class Layers : std::uint8_t { VisibleOnly, All };
enum class EqualStarts : std::uint8_t { KeepListOrder, LowerZIndexFirst };

std::vector<PlacedCue> cues_by_start(const types::caption::CaptionFile& file, Layers layers,
                                     EqualStarts equal_starts);

}  // namespace tavik::caption::io
