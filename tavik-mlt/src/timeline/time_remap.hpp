#pragma once
// The time-remap chain that replaces the producer of a clip with a speed
// curve or a playback rate of 0.

#include <string_view>

#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline {

// Consumes `producer`: on success the returned chain holds it, on failure it
// has been closed. MLT 7.12's `timeremap` link knows only the source-time
// map, so every time-remapped clip is written as its source-time curve.
std::expected<MltProducer, MltError> wrap_timeremap(Graph& graph, MltProducer producer,
                                                    const ClipSpec& clip, std::string_view label,
                                                    bool has_audio);

}  // namespace tavik::mlt::timeline
