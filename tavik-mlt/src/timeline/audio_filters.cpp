#include "tavik-mlt/src/timeline/audio_filters.hpp"

#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/src/timeline/configured_filter.hpp"

namespace tavik::mlt::timeline {

namespace {

namespace af = audio_filter;

FilterRequest request_for(const af::ParametricEq& f) {
    const std::string frequency = decimal_text(f.frequency);
    const std::string q = decimal_text(f.q);
    const std::string gain = decimal_text(f.gain);
    return {"avfilter.equalizer",
            "equalizer " + frequency + " Hz, Q " + q + ", " + gain + " dB",
            {{"av.width_type", 3}, {"av.precision", 3}},
            {{"av.frequency", frequency}, {"av.width", q}, {"av.gain", gain}}};
}
FilterRequest request_for(const af::Compressor& f) {
    return {"avfilter.acompressor",
            "dynamic range compressor",
            {},
            {{"av.threshold", decimal_text(f.threshold)},
             {"av.ratio", decimal_text(f.ratio)},
             {"av.attack", decimal_text(f.attack)},
             {"av.release", decimal_text(f.release)}}};
}
FilterRequest request_for(const af::Limiter& f) {
    return {"avfilter.alimiter",
            "brick-wall limiter",
            {{"av.level", 0}, {"av.latency", 0}},
            {{"av.limit", decimal_text(f.ceiling)}, {"av.release", decimal_text(f.release)}}};
}
FilterRequest request_for(const af::Reverb& f) {
    return {"avfilter.aecho",
            "single-tap reverb",
            {},
            {{"av.in_gain", decimal_text(f.in_gain)},
             {"av.out_gain", decimal_text(f.out_gain)},
             {"av.delays", decimal_text(f.delay_ms)},
             {"av.decays", decimal_text(f.decay)}}};
}
FilterRequest request_for(const af::DeNoise& f) {
    const std::string strength = decimal_text(f.strength);
    return {"tavik.de_noise", "automatic de-noise strength " + strength, {}, {{"strength", strength}}};
}
FilterRequest request_for(const af::DeEsser& f) {
    const std::string frequency = decimal_text(f.frequency);
    const std::string q = decimal_text(f.q);
    const std::string reduction = decimal_text(f.reduction);
    return {"tavik.de_esser",
            "de-esser " + frequency + " Hz, Q " + q + ", max " + reduction + " dB",
            {},
            {{"frequency", frequency},
             {"q", q},
             {"reduction", reduction},
             {"threshold", decimal_text(f.threshold)}}};
}
FilterRequest request_for(const af::Gate& f) {
    return {"avfilter.agate",
            "noise gate",
            {},
            {{"av.threshold", decimal_text(f.threshold)},
             {"av.range", decimal_text(f.range)},
             {"av.attack", decimal_text(f.attack)},
             {"av.release", decimal_text(f.release)}}};
}

}  // namespace

Status attach_audio_filter(Graph& graph, MltProducer producer, const AudioFilterSpec& spec,
                           std::uint32_t start, std::uint32_t length) {
    FilterRequest request = std::visit([](const auto& f) { return request_for(f); }, spec);
    request.start = start;
    request.length = length;
    return attach_configured_filter(graph, producer, request);
}

Status attach_audio_fade_filter(Graph& graph, MltProducer producer, const AudioFadeSpec& fade,
                                std::uint32_t start, std::uint32_t length) {
    if (fade.duration > kMltAbiMax) return invalid_timeline(kFramePositionError);
    FilterRequest request{"tavik.audio_fade",
                          "clip-edge audio fade",
                          {{"edge", fade.edge},
                           {"curve", fade.curve + 1},
                           {"duration", static_cast<std::int32_t>(fade.duration)}},
                          {}};
    request.start = start;
    request.length = length;
    return attach_configured_filter(graph, producer, request);
}

Status attach_audio_gain_filter(Graph& graph, MltProducer producer,
                                const std::optional<AutomationCurve>& automation,
                                std::uint32_t start, std::uint32_t length, double gain) {
    const std::string text = decimal_text(gain);
    FilterRequest request{"avfilter.volume",
                          "linear gain " + text,
                          {},
                          {{"av.volume", text}, {"av.precision", "double"}}};
    request.start = start;
    request.length = length;
    if (automation) request.animated.push_back({"av.volume", *automation, 1.0, length, 0.0});
    return attach_configured_filter(graph, producer, request);
}

Status attach_audio_pan_filter(Graph& graph, MltProducer producer,
                               const std::optional<AutomationCurve>& automation,
                               std::uint32_t length, double pan) {
    FilterRequest request{"panner",
                          "stereo pan " + decimal_text(pan),
                          {{"channel", -1}},
                          {{"split", decimal_text((pan + 1.0) * 0.5)}}};
    request.start = 0;
    request.length = length;
    if (automation) request.animated.push_back({"split", *automation, 0.5, length, 0.5});
    return attach_configured_filter(graph, producer, request);
}

}  // namespace tavik::mlt::timeline
