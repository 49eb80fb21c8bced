#pragma once
// The command side of the offline analyses of one project media item:
// finding the item a command names, turning the requested range into the
// fixed analysis format, taking a permit of the process-wide analysis
// limiter within the caller's wait, and running the blocking MLT work on
// the blocking pool at background priority inside a diagnostics operation.
//
//   auto item = co_await resolve_project_media(state, path);
//   auto options = source_analysis_options(*item, false, start, end);
//   auto permit = co_await take_analysis_permit(state.render.render_slots, kAnalyzeAudioPeak);
//   auto peak = co_await run_mlt_audio_analysis<std::optional<double>>(runtime, diagnostics,
//                                                                       kAnalyzeAudioPeak.label, work);

#include <chrono>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "mlt_engine/audio_analysis.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "types/media.hpp"
#include "utils/process.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::audio_source {

// One caller of the analysis limiter: its diagnostics label, how long it
// queues for a permit (none: unbounded) and what it answers when the wait
// runs out or the limiter is closed.
struct AnalysisCaller {
    const char* label;
    std::optional<std::chrono::milliseconds> wait;
    const char* timeout_message;
    const char* closed_message;
};

inline constexpr const char* kAnalysisLimiterClosed = "MLT analysis limiter is closed";
inline constexpr const char* kRenderLimiterClosed = "MLT render limiter is closed";

inline constexpr AnalysisCaller kMeasureClipLoudness{"measureClipLoudness", std::chrono::seconds(30),
                                                     "timed out waiting for an MLT loudness analysis slot",
                                                     kAnalysisLimiterClosed};
inline constexpr AnalysisCaller kAnalyzeAudioPeak{"analyzeAudioPeak", std::chrono::seconds(30),
                                                  "timed out waiting for an MLT peak analysis slot",
                                                  kAnalysisLimiterClosed};
inline constexpr AnalysisCaller kAgentListenToMedia{"agentListenToMedia", std::chrono::seconds(30),
                                                    "timed out waiting for an MLT audio analysis slot",
                                                    kAnalysisLimiterClosed};
inline constexpr AnalysisCaller kAgentMeasureLoudness{"agentMeasureLoudness", std::chrono::seconds(30),
                                                      "timed out waiting for an MLT analysis slot",
                                                      kAnalysisLimiterClosed};
inline constexpr AnalysisCaller kAgentClipLevel{"measureClipLoudness", std::chrono::seconds(5),
                                                "timed out waiting for an MLT loudness analysis slot",
                                                kAnalysisLimiterClosed};
inline constexpr AnalysisCaller kExtractWaveform{"extractWaveform", std::nullopt, "", kRenderLimiterClosed};
inline constexpr AnalysisCaller kBuildWaveformPeaks{"buildWaveformPeaks", std::nullopt, "", kRenderLimiterClosed};
inline constexpr AnalysisCaller kSttMixdown{"sttMixdown", std::chrono::seconds(30),
                                            "timed out waiting for an MLT mixdown slot", kRenderLimiterClosed};
// Callers that take no permit; only their labels matter.
inline constexpr const char* kNormalizeMasterMeasureLabel = "normalizeMasterMeasure";
inline constexpr const char* kStreamLoudnessLabel = "streamLoudness";
inline constexpr const char* kExtractAudioPcmLabel = "extractAudioPcm";
inline constexpr const char* kExtractAudioForSttLabel = "extractAudioForStt";

// The project's item whose file path is `path`: first compared component by
// component, then by canonical paths. Io "resolve audio source {path}:
// {error}" when `path` cannot be canonicalised; MediaNotFound otherwise.
runtime::Task<Result<types::MediaItem>> resolve_project_media(state::app::AppState& state, std::string path);

// The project's item whose id is `media_id`: EditRejected "invalid media_id:
// {error}" for a text that is no UUID, MediaNotFound when no item has it.
runtime::Task<Result<types::MediaItem>> resolve_project_media_id(state::app::AppState& state, std::string media_id);

// Whether `path` canonicalises to `canonical`; false when it cannot.
bool canonical_eq(const std::filesystem::path& path, const std::filesystem::path& canonical);

// The range checked against the item and in the analysis format. With
// `whole_when_empty`, an end at or before the start means the whole item.
Result<mlt::timeline::AudioRenderOptions> source_analysis_options(const types::MediaItem& item, bool whole_when_empty,
                                                                  double start_secs, double end_secs);

// One permit of `limiter`, queued in arrival order for at most the caller's
// wait: Io with the caller's time-out message when it runs out. A waiter
// that gave up keeps its place and hands the permit straight back when it
// comes.
runtime::Task<Result<runtime::AsyncSemaphore::Permit>> take_analysis_permit(
    std::shared_ptr<runtime::AsyncSemaphore> limiter, AnalysisCaller caller);

// What a blocking task gave: its own result, or the text of the fault that
// ended it.
template <typename T>
using JoinResult = std::expected<mlt_engine::audio_analysis::AnalysisResult<T>, std::string>;

// Records the outcome on `observation` and shapes the command's error:
// Internal "MLT audio analysis worker {label} failed: {error}" for a task
// that did not finish, PlaybackError "MLT audio analysis {label} failed:
// {error}" for a failed analysis.
template <typename T>
Result<T> finish_analysis_worker(mlt_engine::MltOperationObservation& observation, const char* label,
                                 JoinResult<T> joined) {
    if (!joined) {
        observation.record(mlt_engine::MltOperationOutcome::error("analysisWorkerFailed", joined.error(), false, false));
        observation.finish();
        return std::unexpected(TavikError::internal(std::string("MLT audio analysis worker ") + label +
                                                    " failed: " + joined.error()));
    }
    mlt_engine::audio_analysis::finish_audio_analysis_observation(observation, *joined);
    if (!*joined) {
        return std::unexpected(TavikError(error_kind::PlaybackError{std::string("MLT audio analysis ") + label +
                                                                    " failed: " + joined->error().message()}));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(**joined);
    }
}

namespace detail {
// The text of the exception in flight.
std::string fault_text(std::exception_ptr fault);
}  // namespace detail

// Runs `work` on the blocking pool: its result, or the text of the fault
// that ended the task.
template <typename Work>
runtime::Task<std::expected<std::invoke_result_t<Work&>, std::string>> join_blocking(Work work) {
    std::expected<std::invoke_result_t<Work&>, std::string> joined = std::unexpected(std::string());
    try {
        joined = co_await runtime::spawn_blocking(std::move(work));
    } catch (...) {
        joined = std::unexpected(detail::fault_text(std::current_exception()));
    }
    co_return joined;
}

// Runs `work(runtime)` on the blocking pool at background priority, as an
// active `offlineAnalysis` session, inside an `offlineAnalysis` operation
// labelled `label` (static text) that begins here, so its time includes the
// wait for a pool thread.
template <typename T, typename Work>
runtime::Task<Result<T>> run_mlt_audio_analysis(std::shared_ptr<const mlt::MltRuntime> runtime,
                                                std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics,
                                                const char* label, Work work) {
    mlt_engine::MltOperationObservation observation =
        diagnostics->begin_operation(mlt_engine::MltSessionKind::OfflineAnalysis, label, false);
    auto body = [runtime, diagnostics, work = std::move(work)]() mutable -> mlt_engine::audio_analysis::AnalysisResult<T> {
        const auto quiet = utils::process::BackgroundQosGuard::enter();
        const mlt_engine::MltActiveSession active =
            diagnostics->begin_active_session(mlt_engine::MltSessionKind::OfflineAnalysis);
        return work(*runtime);
    };
    JoinResult<T> joined = co_await join_blocking(std::move(body));
    co_return finish_analysis_worker<T>(observation, label, std::move(joined));
}

}  // namespace tavik::commands::audio_source
