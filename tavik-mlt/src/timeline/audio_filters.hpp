#pragma once
// The audio side of a clip and a track as MLT filters: effects, edge fades,
// gain and pan, each through the configured-filter attachment.

#include <cstdint>
#include <optional>

#include "tavik-mlt/src/timeline/graph.hpp"
#include "tavik-mlt/src/timeline/types.hpp"

namespace tavik::mlt::timeline {

Status attach_audio_filter(Graph& graph, MltProducer producer, const AudioFilterSpec& spec,
                           std::uint32_t start, std::uint32_t length);
Status attach_audio_fade_filter(Graph& graph, MltProducer producer, const AudioFadeSpec& fade,
                                std::uint32_t start, std::uint32_t length);
// `avfilter.volume` at the linear gain, animated by the curve when given.
Status attach_audio_gain_filter(Graph& graph, MltProducer producer,
                                const std::optional<AutomationCurve>& automation,
                                std::uint32_t start, std::uint32_t length, double gain);
// `panner` with split = (pan + 1) / 2 over frames 0..length.
Status attach_audio_pan_filter(Graph& graph, MltProducer producer,
                               const std::optional<AutomationCurve>& automation,
                               std::uint32_t length, double pan);

}  // namespace tavik::mlt::timeline
