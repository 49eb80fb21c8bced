#include "tavik-mlt/timeline/audio_filters.hpp"

#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/src/timeline/configured_filter.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "tavik-mlt/gates.hpp"
#include "utils/debug_quote.hpp"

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
    // MLT 7.12's panner ignores the value of a `split` property and moves
    // three quarters of the left channel into the right whenever it is
    // set, and reads `start` as a plain number, so it cannot follow a curve.
    // A fixed pan goes in `start`; an animated one goes to FFmpeg's
    // stereotools, whose output balance is the same law (the far side
    // scaled by 1 - |pan|, the near side kept) and follows keyframes.
    if (automation) {
        FilterRequest request{"avfilter.stereotools",
                              "stereo pan " + decimal_text(pan),
                              {},
                              {{"av.balance_out", decimal_text(pan)}}};
        request.start = 0;
        request.length = length;
        request.animated.push_back({"av.balance_out", *automation, 1.0, length, 0.0});
        return attach_configured_filter(graph, producer, request);
    }
    FilterRequest request{"panner",
                          "stereo pan " + decimal_text(pan),
                          {{"channel", -1}},
                          {{"start", decimal_text((pan + 1.0) * 0.5)}}};
    request.start = 0;
    request.length = length;
    return attach_configured_filter(graph, producer, request);
}

Status attach_master_limiter(CompiledTimeline& timeline, double ceiling, double release) {
    if (!std::isfinite(ceiling) || ceiling < 0.0625 || ceiling > 1.0) {
        return invalid_timeline("master limiter ceiling must be between 0.0625 and 1.0");
    }
    if (!std::isfinite(release) || release < 1.0 || release > 8000.0) {
        return invalid_timeline("master limiter release must be between 1 and 8000 ms");
    }
    FilterRequest request{"avfilter.alimiter",
                          "master limiter",
                          {{"av.level", 0}, {"av.latency", 0}},
                          {{"av.limit", decimal_text(ceiling)}, {"av.release", decimal_text(release)}}};
    Graph& graph = timeline.graph();
    request.start = 0;
    request.length = graph.duration;
    return with_graph_construction_gate(
        [&] { return attach_configured_filter(graph, graph.tractor_producer(), request); });
}

namespace {

bool metadata_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

std::expected<std::string, MltError> metadata_property_name(std::string_view key) {
    if (key.empty() || !std::ranges::all_of(key, metadata_key_char)) {
        return invalid_timeline("invalid export metadata key " + tavik::utils::debug_quoted(key));
    }
    return "meta.attr." + std::string(key) + ".markup";
}

namespace audio_meter {

std::expected<MltFilter, MltError> attach_preview_audio_meter(CompiledTimeline& timeline) {
    Graph& graph = timeline.graph();
    const MltApi& api = graph.api();
    MltFilter filter = with_service_factory_gate(
        [&] { return api.mlt_factory_filter(graph.profile, "tavik.audio_meter", nullptr); });
    if (filter == nullptr) return service_failed("filter", "tavik.audio_meter", "preview audio meter");
    if (const int code = api.mlt_producer_attach(graph.tractor_producer(), filter); code != 0) {
        api.mlt_filter_close(filter);
        return operation_failed("producer_attach", code);
    }
    graph.filters.push_back(filter);
    return filter;
}

namespace {

std::uint64_t generation(const MltApi& api, MltProperties meter) {
    const double value = api.mlt_properties_get_double(meter, "generation");
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

AudioLevels levels_or_last(const MltApi& api, MltProperties meter,
                           std::optional<AudioLevels>& cache) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::uint64_t before = generation(api, meter);
        if (before % 2 != 0) continue;
        const AudioLevels levels{api.mlt_properties_get_double(meter, "left_peak_db"),
                                 api.mlt_properties_get_double(meter, "right_peak_db"),
                                 api.mlt_properties_get_double(meter, "left_rms_db"),
                                 api.mlt_properties_get_double(meter, "right_rms_db")};
        if (generation(api, meter) == before) {
            cache = levels;
            return levels;
        }
    }
    return cache.value_or(AudioLevels{});
}

}  // namespace audio_meter

}  // namespace tavik::mlt::timeline
