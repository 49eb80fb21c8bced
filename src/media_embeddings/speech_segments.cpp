#include "media_embeddings/speech_segments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "mlt_engine/audio_analysis.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/exception_text.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::speech_segments {

namespace aa = mlt_engine::audio_analysis;

namespace {

// A hop of this many milliseconds or more has more samples than a 32-bit
// count holds at 16 samples per millisecond.
constexpr std::uint64_t kLongestHopMs = std::uint64_t{1} << 28;
constexpr std::uint64_t kSamplesPerMs = kSpeechSampleRate / 1000;

std::unexpected<mlt::MltError> invalid_audio(std::string reason) {
    return std::unexpected(aa::invalid_audio(std::move(reason)));
}

}  // namespace

AnalysisConfig AnalysisConfig::from_params(const std::optional<SpeechDetectionParams>& params, double offset_secs) {
    AnalysisConfig config;
    config.offset_secs = offset_secs;
    if (params) {
        config.hop_ms = params->hop_ms.value_or(config.hop_ms);
        config.threshold_dbfs = params->threshold_dbfs.value_or(config.threshold_dbfs);
        config.min_gap_ms = params->min_gap_ms.value_or(config.min_gap_ms);
        config.min_segment_ms = params->min_segment_ms.value_or(config.min_segment_ms);
    }
    return config;
}

Result<AnalysisConfig> AnalysisConfig::validate() const {
    if (hop_ms < 1 || hop_ms > 1000) {
        return std::unexpected(TavikError::edit_rejected("speech RMS hop must be within 1..=1000ms"));
    }
    if (!std::isfinite(threshold_dbfs) || threshold_dbfs < -120.0 || threshold_dbfs > 0.0) {
        return std::unexpected(
            TavikError::edit_rejected("speech threshold must be finite and within -120..=0 dBFS"));
    }
    if (min_gap_ms > 60000 || min_segment_ms > 60000) {
        return std::unexpected(
            TavikError::edit_rejected("speech gap and minimum duration must not exceed 60 seconds"));
    }
    return *this;
}

std::expected<SpeechStreamAnalyzer, mlt::MltError> SpeechStreamAnalyzer::create(AnalysisConfig config) {
    if (config.hop_ms >= kLongestHopMs) return invalid_audio("speech RMS hop exceeds the MLT sample range");
    if (config.hop_ms == 0) return invalid_audio("speech RMS hop resolves to zero samples");
    return SpeechStreamAnalyzer(config);
}

SpeechStreamAnalyzer::SpeechStreamAnalyzer(AnalysisConfig config)
    : config_(config),
      hop_length_(static_cast<std::uint32_t>(config.hop_ms * kSamplesPerMs)),
      gap_samples_(std::uint64_t{config.min_gap_ms} * kSamplesPerMs),
      min_segment_samples_(std::uint64_t{config.min_segment_ms} * kSamplesPerMs) {}

std::expected<void, mlt::MltError> SpeechStreamAnalyzer::push(const mlt::timeline::AudioChunk& chunk) {
    if (chunk.channels != 1 || chunk.sample_rate != kSpeechSampleRate || chunk.offset != consumed_ ||
        chunk.samples.size() != chunk.frames) {
        return invalid_audio(fmt::format(
            "non-contiguous speech chunk start={} expected={} rate={} channels={} values={} samples={}", chunk.offset,
            consumed_, chunk.sample_rate, chunk.channels, chunk.samples.size(), chunk.frames));
    }
    for (const float sample : chunk.samples) {
        if (!std::isfinite(sample)) return invalid_audio("speech PCM contains a non-finite sample");
        const double value = sample;
        hop_sum_ += value * value;
        ++hop_count_;
        ++consumed_;
        if (hop_count_ == hop_length_) complete_hop();
    }
    return {};
}

void SpeechStreamAnalyzer::complete_hop() {
    const double mean = hop_sum_ / hop_count_;
    // Digital silence is -inf dBFS, below every threshold a caller may set.
    const double level = mean == 0.0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(std::sqrt(mean));
    const std::uint64_t start = consumed_ - hop_count_;
    if (level >= config_.threshold_dbfs) {
        if (current_) {
            current_->end = consumed_;
            current_->peak = std::max(current_->peak, level);
        } else {
            current_ = Run{start, consumed_, level};
        }
    } else if (current_) {
        close_run();
    }
    hop_sum_ = 0.0;
    hop_count_ = 0;
}

void SpeechStreamAnalyzer::close_run() {
    const Run run = *current_;
    current_.reset();
    if (held_ && run.start - held_->end <= gap_samples_) {
        held_->end = run.end;
        held_->peak = std::max(held_->peak, run.peak);
        return;
    }
    if (held_) emit_if_long_enough(*held_);
    held_ = run;
}

void SpeechStreamAnalyzer::emit_if_long_enough(const Run& run) {
    if (run.end - run.start < min_segment_samples_) return;
    segments_.push_back(SpeechSegment{seconds_at(run.start), seconds_at(run.end), run.peak});
}

double SpeechStreamAnalyzer::seconds_at(std::uint64_t sample) const {
    return static_cast<double>(sample) / kSpeechSampleRate + config_.offset_secs;
}

std::vector<SpeechSegment> SpeechStreamAnalyzer::finish() {
    if (current_) close_run();
    if (held_) emit_if_long_enough(*held_);
    held_.reset();
    return std::move(segments_);
}

namespace {

// How an entry point names its diagnostics operation and the failure of its
// blocking task.
struct SpeechEntry {
    const char* operation;
    const char* worker_failed;  // followed by the task's failure text
    // Whether a dead task is recorded on the operation; else the operation is
    // let go without an outcome.
    bool record_worker_failure;
};
constexpr SpeechEntry kAnalyzeSpeechSegments{"analyzeSpeechSegments", "MLT speech analysis worker failed: ", true};
constexpr SpeechEntry kAgentAutoCutSpeech{"agentAutoCutSpeech", "MLT speech worker failed: ", false};

// The detection itself, on the blocking thread that runs it.
aa::AnalysisResult<std::vector<SpeechSegment>> analyze_range(const mlt::MltRuntime& runtime,
                                                             const mlt_engine::MltDiagnostics& diagnostics,
                                                             const types::MediaItem& item, double start, double end,
                                                             const AnalysisConfig& config) {
    const mlt_engine::MltActiveSession active =
        diagnostics.begin_active_session(mlt_engine::MltSessionKind::OfflineAnalysis);
    auto analyzer = SpeechStreamAnalyzer::create(config);
    if (!analyzer) return std::unexpected(aa::MltAudioAnalysisError(std::move(analyzer.error())));
    const mlt::timeline::AudioRenderOptions options{start, end, kSpeechSampleRate, 1};
    auto rendered = aa::render_source_audio_chunks(
        runtime, item, options, [&](mlt::timeline::AudioChunk chunk) { return analyzer->push(chunk); });
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    return analyzer->finish();
}

// Renders [start, end) of `item` at 16 kHz mono through a detector of
// `config` (validated by the caller) and shapes the outcome for `entry`.
runtime::Task<Result<std::vector<SpeechSegment>>> run_speech_analysis(
    std::shared_ptr<const mlt::MltRuntime> runtime, std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics,
    types::MediaItem item, double start, double end, AnalysisConfig config, SpeechEntry entry) {
    mlt_engine::MltOperationObservation observation =
        diagnostics->begin_operation(mlt_engine::MltSessionKind::OfflineAnalysis, entry.operation, false);
    using Analysis = aa::AnalysisResult<std::vector<SpeechSegment>>;
    std::optional<Analysis> analysis;
    std::string fault;
    try {
        auto work = [&runtime, &diagnostics, &item, start, end, &config] {
            return analyze_range(*runtime, *diagnostics, item, start, end, config);
        };
        analysis = co_await runtime::spawn_blocking(work);
    } catch (...) {
        fault = utils::exception_text(std::current_exception(), "unknown fault");
    }
    if (!analysis) {
        if (entry.record_worker_failure) {
            observation.record(mlt_engine::MltOperationOutcome::error("analysisWorkerFailed", fault, false, false));
        }
        observation.finish();
        co_return std::unexpected(TavikError::internal(entry.worker_failed + fault));
    }
    aa::finish_audio_analysis_observation(observation, *analysis);
    if (!*analysis) {
        co_return std::unexpected(
            TavikError(error_kind::PlaybackError{"MLT speech analysis failed: " + analysis->error().message()}));
    }
    co_return std::move(**analysis);
}

}  // namespace

runtime::Task<Result<std::vector<SpeechSegment>>> analyze_item_speech(
    std::shared_ptr<const mlt::MltRuntime> runtime, std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics,
    types::MediaItem item, double source_in, double source_out, std::optional<SpeechDetectionParams> params) {
    if (!item.media_info.has_audio) co_return std::vector<SpeechSegment>{};
    // -0.0 is not below 0 and passes.
    if (!std::isfinite(source_in) || source_in < 0.0 || !std::isfinite(source_out)) {
        co_return std::unexpected(TavikError::edit_rejected("speech analysis range must be finite and non-negative"));
    }
    const double duration = item.media_info.duration;
    // Written so that a NaN duration answers [] rather than rendering.
    if (!(source_in < duration)) co_return std::vector<SpeechSegment>{};
    const double end = std::min(source_out, duration);
    if (end <= source_in) co_return std::vector<SpeechSegment>{};
    auto config = AnalysisConfig::from_params(params, source_in).validate();
    if (!config) co_return std::unexpected(std::move(config.error()));
    co_return co_await run_speech_analysis(std::move(runtime), std::move(diagnostics), std::move(item), source_in,
                                           end, *config, kAnalyzeSpeechSegments);
}

runtime::Task<Result<std::vector<SpeechSegment>>> detect_speech_in_slice(
    std::shared_ptr<state::app::AppState> state, std::shared_ptr<const mlt::MltRuntime> runtime,
    std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics, std::string file_path, double slice_start,
    double slice_end, std::optional<SpeechDetectionParams> params, bool gate) {
    if (!gate) co_return std::vector<SpeechSegment>{};
    std::optional<types::MediaItem> item;
    {
        auto project = co_await state->project.project.read();
        for (const auto& candidate : project->media_items) {
            if (candidate.file_path == file_path) {
                item = candidate;
                break;
            }
        }
    }
    if (!item) co_return std::unexpected(TavikError(error_kind::MediaNotFound{"", file_path}));
    const double end = std::min(slice_end, item->media_info.duration);
    if (!std::isfinite(end) || !std::isfinite(slice_start) || slice_start < 0.0 || end <= slice_start) {
        co_return std::vector<SpeechSegment>{};
    }
    auto config = AnalysisConfig::from_params(params, slice_start).validate();
    if (!config) co_return std::unexpected(std::move(config.error()));
    co_return co_await run_speech_analysis(std::move(runtime), std::move(diagnostics), std::move(*item), slice_start,
                                           end, *config, kAgentAutoCutSpeech);
}

}  // namespace tavik::commands::speech_segments

TAVIK_JSON_INSTANTIATE(tavik::commands::speech_segments::SpeechDetectionParams);
