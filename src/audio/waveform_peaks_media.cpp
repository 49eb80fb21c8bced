// Peak-file builds of project media items: each span rendered through the
// analysis frame at 16 kHz mono, giving way to program playback.

#include <utility>

#include "audio/audio_source.hpp"
#include "mlt_engine/program_priority.hpp"
#include "mlt_engine/program_activity.hpp"
#include "audio/waveform_peaks.hpp"
#include "mlt_engine/audio_analysis.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/media.hpp"
#include "utils/process.hpp"

namespace tavik::commands::waveform_peaks {

namespace aa = mlt_engine::audio_analysis;

bool gave_way_to_playback(const aa::MltAudioAnalysisError& error) {
    return error.mlt() != nullptr && error.mlt()->is<mlt::mlt_error_kind::AudioAnalysisCancelled>();
}

SpanResult build_span(const mlt::MltRuntime& runtime, const mlt_engine::MltDiagnostics& diagnostics,
                      const types::MediaItem& item, double start, double length) {
    const auto quiet = utils::process::BackgroundQosGuard::enter();
    const auto active = diagnostics.begin_active_session(mlt_engine::MltSessionKind::OfflineAnalysis);
    auto observation = diagnostics.begin_operation(mlt_engine::MltSessionKind::OfflineAnalysis,
                                                   audio_source::kBuildWaveformPeaks.label, false);
    PeakWindows windows;
    const mlt::timeline::AudioRenderOptions options{start, start + length, DECODE_RATE, 1};
    aa::AnalysisResult<void> rendered = aa::render_source_audio_chunks(
        runtime, item, options, [&windows](mlt::timeline::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            if (proxy::program_playback_active()) return std::unexpected(aa::analysis_cancelled());
            return windows.push(std::move(chunk));
        });
    aa::finish_audio_analysis_observation(observation, rendered);
    if (!rendered) {
        return std::unexpected(SpanFailure{gave_way_to_playback(rendered.error()), rendered.error().message()});
    }
    return std::move(windows.peaks);
}

void spawn_build(std::shared_ptr<runtime::AsyncSemaphore> limiter, std::shared_ptr<const mlt::MltRuntime> runtime,
                 std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics, const types::MediaItem& item) {
    auto path = peak_path(item.file_path);
    if (!path) return;
    BuildSteps steps{
        [] { return program_priority::program_realtime_released(); },
        [limiter]() { return audio_source::take_analysis_permit(limiter, audio_source::kBuildWaveformPeaks); },
        [runtime, diagnostics, item](double start, double length) {
            return build_span(*runtime, *diagnostics, item, start, length);
        },
    };
    spawn_build(build_registry(), *path, item.media_info.duration, std::move(steps));
}

}  // namespace tavik::commands::waveform_peaks
