#pragma once
// The audio side of a clip and a track as MLT filters: effects, edge fades,
// gain and pan, each through the configured-filter attachment.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline {

Status attach_audio_filter(Graph& graph, MltProducer producer, const AudioFilterSpec& spec,
                           std::uint32_t start, std::uint32_t length);
Status attach_audio_fade_filter(Graph& graph, MltProducer producer, const AudioFadeSpec& fade,
                                std::uint32_t start, std::uint32_t length);
// `avfilter.volume` at the linear gain, animated by the curve when given.
Status attach_audio_gain_filter(Graph& graph, MltProducer producer,
                                const std::optional<AutomationCurve>& automation,
                                std::uint32_t start, std::uint32_t length, double gain);
// `panner` with start = (pan + 1) / 2 over frames 0..length; with a curve,
// `avfilter.stereotools` with its output balance following the curve.
Status attach_audio_pan_filter(Graph& graph, MltProducer producer,
                               const std::optional<AutomationCurve>& automation,
                               std::uint32_t length, double pan);

}  // namespace tavik::mlt::timeline

namespace tavik::mlt::timeline {

class CompiledTimeline;

// The brick-wall limiter on the program output, after every track and the
// master mix: `ceiling` a linear peak factor in 0.0625..=1, `release` in
// milliseconds, 1..=8000. Parameters are checked before the graph is touched.
Status attach_master_limiter(CompiledTimeline& timeline, double ceiling, double release);

// The consumer property of an export metadata entry: "meta.attr.{key}.markup"
// for a non-empty key of ASCII letters, digits, '-' and '_'.
std::expected<std::string, MltError> metadata_property_name(std::string_view key);

namespace audio_meter {

// Decibels full scale; -100 on every channel means no signal.
struct AudioLevels {
    double left_peak_db = -100.0;
    double right_peak_db = -100.0;
    double left_rms_db = -100.0;
    double right_rms_db = -100.0;

    bool operator==(const AudioLevels&) const = default;
};

// The `tavik.audio_meter` filter on the program output, owned by the graph.
std::expected<MltFilter, MltError> attach_preview_audio_meter(CompiledTimeline& timeline);

// One consistent reading of the meter, or the cached one (else silence)
// when the audio thread is writing on every attempt. Never waits.
AudioLevels levels_or_last(const MltApi& api, MltProperties meter,
                           std::optional<AudioLevels>& cache);

}  // namespace audio_meter

}  // namespace tavik::mlt::timeline
