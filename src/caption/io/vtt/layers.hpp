#pragma once
// Spreading WebVTT cues over layers: the k-th cue that repeats an earlier
// cue's exact start and end goes to layer k, so no layer holds two cues
// with the same timing.

#include <vector>

#include "types/caption/layer.hpp"

namespace tavik::caption::io::vtt {

// "Layer 1", "Layer 2", … with z_index 0, 1, …; one empty layer for no cues.
std::vector<types::caption::CaptionLayer> partition_same_time_cues(
    std::vector<types::caption::CaptionCue> cues);

}  // namespace tavik::caption::io::vtt
