#include "mlt_engine/audio_analysis.hpp"

#include <cmath>
#include <utility>

#include "mlt_engine/diagnostics/classification.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt_engine::audio_analysis {

namespace tl = mlt::timeline;

std::string MltAudioAnalysisError::message() const {
    if (const auto* error = mlt()) return error->message();
    return source()->to_string();
}

mlt::MltError analysis_cancelled() { return mlt::mlt_error_kind::AudioAnalysisCancelled{}; }

mlt::MltError invalid_audio(std::string reason) { return mlt::mlt_error_kind::InvalidAudioFrame{std::move(reason)}; }

AnalysisResult<void> render_source_audio_chunks(const mlt::MltRuntime& runtime, const types::MediaItem& item,
                                                const tl::AudioRenderOptions& options,
                                                const tl::AudioChunkCallback& callback) {
    auto contract = build_audio_analysis_timeline_spec(item);
    if (!contract) return std::unexpected<MltAudioAnalysisError>(std::in_place, contract.error());
    auto compiled = tl::CompiledTimeline::compile(runtime, *contract);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    // The graph is closed before the result leaves, on every path.
    tl::CompiledTimeline graph = std::move(*compiled);
    auto rendered = graph.render_f32_audio_chunks(options, callback);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    return {};
}

AnalysisResult<std::optional<double>> analyze_source_sample_peak(const mlt::MltRuntime& runtime,
                                                                 const types::MediaItem& item,
                                                                 const tl::AudioRenderOptions& options) {
    double peak = 0.0;
    auto rendered = render_source_audio_chunks(
        runtime, item, options, [&peak](tl::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            for (const float sample : chunk.samples) {
                if (!std::isfinite(sample)) {
                    return std::unexpected(invalid_audio("audio peak analysis received a non-finite sample"));
                }
                peak = std::max(peak, static_cast<double>(std::fabs(sample)));
            }
            return {};
        });
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    if (peak > 0.0 && std::isfinite(peak)) return std::optional<double>(20.0 * std::log10(peak));
    return std::optional<double>();
}

void finish_audio_analysis_observation(MltOperationObservation& observation, const MltAudioAnalysisError* error) {
    if (error == nullptr || error->mlt() != nullptr) {
        diagnostics::classification::finish_mlt_observation(observation, error == nullptr ? nullptr : error->mlt());
        return;
    }
    const MltSourceSpecError& source = *error->source();
    const bool offline = std::holds_alternative<MltSourceSpecError::Offline>(source.kind);
    observation.record(MltOperationOutcome::error("sourceSpecFailed", source.to_string(), offline, false));
    observation.finish();
}

}  // namespace tavik::mlt_engine::audio_analysis
