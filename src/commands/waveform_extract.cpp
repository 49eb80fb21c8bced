// The waveform command: the peak file when there is one, else a live decode
// at 16 kHz mono that gives way to program playback, while the peak file is
// built in the background.

#include <cmath>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "audio/audio_files.hpp"
#include "audio/audio_source.hpp"
#include "mlt_engine/program_activity.hpp"
#include "commands/waveform.hpp"
#include "audio/waveform.hpp"
#include "audio/waveform_peaks.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/audio_analysis.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

namespace tavik::commands::waveform {

namespace aa = mlt_engine::audio_analysis;
namespace as = audio_source;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::waveform";

aa::AnalysisResult<std::vector<float>> decode_waveform(const mlt::MltRuntime& runtime,
                                                       const mlt_engine::MltDiagnostics& diagnostics,
                                                       const types::MediaItem& item, const WaveformPlan& plan) {
    const auto quiet = utils::process::BackgroundQosGuard::enter();
    const auto active = diagnostics.begin_active_session(mlt_engine::MltSessionKind::OfflineAnalysis);
    if (proxy::program_playback_active()) return std::unexpected(aa::analysis_cancelled());
    StreamingPeaks fold(plan.peak_count, plan.total_samples);
    const mlt::timeline::AudioRenderOptions options{plan.start, plan.end, waveform_peaks::DECODE_RATE, 1};
    auto rendered = aa::render_source_audio_chunks(
        runtime, item, options, [&fold](mlt::timeline::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            if (proxy::program_playback_active()) return std::unexpected(aa::analysis_cancelled());
            return fold.push(std::move(chunk));
        });
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    if (fold.next_sample != fold.total_samples) {
        return std::unexpected(aa::invalid_audio(
            fmt::format("waveform received {} samples, expected {}", fold.next_sample, fold.total_samples)));
    }
    return std::move(fold.peaks);
}


}  // namespace

std::optional<std::vector<float>> read_sidecar(const std::string& file_path, double start, double end,
                                               std::uint32_t count) {
    auto path = waveform_peaks::peak_path(file_path);
    if (!path) return std::nullopt;
    auto peaks = waveform_peaks::read_range(*path, count, start, end);
    if (!peaks) {
        log::warn(kLogTarget, "waveform peak sidecar unreadable; decoding instead",
                  {{"error", peaks.error().to_string()}});
        return std::nullopt;
    }
    return std::move(*peaks);
}

runtime::Task<Result<std::vector<float>>> extract_audio_waveform(std::shared_ptr<state::ProjectSession> session,
                                                                 std::shared_ptr<mlt::MltRuntime> runtime,
                                                                 std::string media_id, double source_in,
                                                                 double source_out,
                                                                 std::optional<std::uint32_t> max_peaks) {
    auto& state = session->state();
    auto item = co_await as::resolve_project_media_id(state, std::move(media_id));
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (!item->media_info.has_audio) co_return std::vector<float>{};
    if (!std::isfinite(source_in) || source_in < 0 || !std::isfinite(source_out)) {
        co_return std::unexpected(TavikError::edit_rejected("waveform range must be finite and non-negative"));
    }
    const auto plan = plan_waveform(source_in, source_out, item->media_info.duration, max_peaks);
    if (!plan) co_return std::vector<float>{};

    auto sidecar = [file = item->file_path, start = plan->start, end = plan->end, count = plan->peak_count] {
        return read_sidecar(file, start, end, count);
    };
    std::optional<std::vector<float>> stored;
    try {
        stored = co_await runtime::spawn_blocking(std::move(sidecar));
    } catch (const std::exception&) {
        stored.reset();  // a failed read decodes live
    }
    if (stored) co_return std::move(*stored);

    auto diagnostics = state.session.mlt_diagnostics;
    waveform_peaks::spawn_build(state.render.render_slots, runtime, diagnostics, *item);
    co_await program_priority::program_realtime_released();
    auto permit = co_await as::take_analysis_permit(state.render.render_slots, as::kExtractWaveform);
    if (!permit) co_return std::unexpected(std::move(permit.error()));

    auto observation = diagnostics->begin_operation(mlt_engine::MltSessionKind::OfflineAnalysis,
                                                    as::kExtractWaveform.label, false);
    auto decode = [runtime, diagnostics, item = std::move(*item), plan = *plan] {
        return decode_waveform(*runtime, *diagnostics, item, plan);
    };
    aa::AnalysisResult<std::vector<float>> decoded = std::vector<float>{};
    try {
        decoded = co_await runtime::spawn_blocking(std::move(decode));
    } catch (...) {
        const std::string fault = as::detail::fault_text(std::current_exception());
        observation.record(mlt_engine::MltOperationOutcome::error("analysisWorkerFailed", fault, false, false));
        observation.finish();
        co_return std::unexpected(TavikError::internal(fmt::format("MLT waveform worker failed: {}", fault)));
    }
    aa::finish_audio_analysis_observation(observation, decoded);
    permit->release();
    if (decoded) co_return std::move(*decoded);
    if (waveform_peaks::gave_way_to_playback(decoded.error())) co_return std::vector<float>{};
    co_return std::unexpected(TavikError(
        error_kind::PlaybackError{fmt::format("MLT waveform extraction failed: {}", decoded.error().message())}));
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "extract_audio_waveform", &extract_audio_waveform, ipc::arg::session("state"),
                             ipc::arg::state<mlt::MltRuntime>("mltRuntime"), ipc::arg::json<std::string>("mediaId"),
                             ipc::arg::json<double>("sourceIn"), ipc::arg::json<double>("sourceOut"),
                             ipc::arg::optional<std::uint32_t>("maxPeaks"));
}

}  // namespace tavik::commands::waveform
