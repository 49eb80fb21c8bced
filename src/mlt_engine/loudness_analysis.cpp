#include "mlt_engine/loudness_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <ebur128.h>

#include "mlt_engine/source_spec.hpp"
#include "tavik-mlt/src/timeline/timeline.hpp"

namespace tavik::mlt_engine::loudness_analysis {

namespace tl = mlt::timeline;
using audio_analysis::invalid_audio;

namespace {

constexpr double kAbsoluteGateLufs = -70.0;
constexpr int kAllModes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                          EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;

std::string meter_error_name(int code) {
    switch (code) {
        case EBUR128_ERROR_NOMEM: return "out of memory (EBUR128_ERROR_NOMEM)";
        case EBUR128_ERROR_INVALID_MODE: return "invalid mode (EBUR128_ERROR_INVALID_MODE)";
        case EBUR128_ERROR_INVALID_CHANNEL_INDEX: return "invalid channel index (EBUR128_ERROR_INVALID_CHANNEL_INDEX)";
        case EBUR128_ERROR_NO_CHANGE: return "no change (EBUR128_ERROR_NO_CHANGE)";
        default: return "error " + std::to_string(code);
    }
}

mlt::MltError rejected(const std::string& why) { return invalid_audio("EBU R128 analyzer rejected PCM: " + why); }

std::expected<void, mlt::MltError> checked(int code) {
    if (code != EBUR128_SUCCESS) return std::unexpected(rejected(meter_error_name(code)));
    return {};
}

// A loudness above the absolute gate; silence reads as absent.
std::optional<double> gated(double lufs) {
    if (std::isfinite(lufs) && lufs > kAbsoluteGateLufs) return lufs;
    return std::nullopt;
}

std::optional<double> finite(double value) {
    if (std::isfinite(value)) return value;
    return std::nullopt;
}

std::optional<double> peak_db(double linear) {
    if (linear > 0.0 && std::isfinite(linear)) return 20.0 * std::log10(linear);
    return std::nullopt;
}

std::optional<double> larger(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

using PeakReader = int (*)(ebur128_state*, unsigned int, double*);

// The largest of each channel's true and sample peak, as `true_peak` and
// `sample_peak` read them.
std::expected<double, mlt::MltError> channel_peaks(ebur128_state* meter, std::uint32_t channels, PeakReader true_peak,
                                                   PeakReader sample_peak) {
    double peak = 0.0;
    for (unsigned int channel = 0; channel < channels; ++channel) {
        double tp = 0.0;
        double sp = 0.0;
        if (auto ok = checked(true_peak(meter, channel, &tp)); !ok) return std::unexpected(std::move(ok.error()));
        if (auto ok = checked(sample_peak(meter, channel, &sp)); !ok) return std::unexpected(std::move(ok.error()));
        peak = std::max({peak, tp, sp});
    }
    return peak;
}


}  // namespace

std::expected<LoudnessAnalyzer, mlt::MltError> LoudnessAnalyzer::create(const tl::AudioRenderOptions& options) {
    if (options.sample_rate != audio_analysis::kAnalysisSampleRate ||
        options.channels != audio_analysis::kAnalysisChannels) {
        return std::unexpected(invalid_audio("loudness analysis requires 48000 Hz / 2 channels, got " +
                                             std::to_string(options.sample_rate) + " Hz / " +
                                             std::to_string(options.channels) + " channels"));
    }
    ebur128_state* meter = ebur128_init(audio_analysis::kAnalysisChannels, audio_analysis::kAnalysisSampleRate, kAllModes);
    if (meter == nullptr) return std::unexpected(rejected("the meter could not be created"));
    return LoudnessAnalyzer(std::make_unique<Meter>(meter));
}

struct LoudnessAnalyzer::Meter {
    explicit Meter(ebur128_state* s) : state(s) {}
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    ~Meter() { ebur128_destroy(&state); }
    ebur128_state* state;
};

LoudnessAnalyzer::LoudnessAnalyzer(std::unique_ptr<Meter> meter) : meter_(std::move(meter)) {}
LoudnessAnalyzer::LoudnessAnalyzer(LoudnessAnalyzer&& other) noexcept = default;
LoudnessAnalyzer& LoudnessAnalyzer::operator=(LoudnessAnalyzer&& other) noexcept = default;
LoudnessAnalyzer::~LoudnessAnalyzer() = default;

std::expected<void, mlt::MltError> LoudnessAnalyzer::push_chunk(tl::AudioChunk chunk,
                                                                const SnapshotCallback& on_snapshot) {
    const std::uint64_t expected_values = std::uint64_t{chunk.frames} * channels_;
    const bool all_finite =
        std::all_of(chunk.samples.begin(), chunk.samples.end(), [](float s) { return std::isfinite(s); });
    if (chunk.sample_rate != sample_rate_ || chunk.channels != channels_ || chunk.offset != next_frame_ ||
        chunk.samples.size() != expected_values || !all_finite) {
        return std::unexpected(invalid_audio(
            "invalid loudness chunk start=" + std::to_string(chunk.offset) + " rate=" + std::to_string(chunk.sample_rate) +
            " channels=" + std::to_string(chunk.channels) + " values=" + std::to_string(chunk.samples.size()) +
            ", expected start=" + std::to_string(next_frame_) + " rate=" + std::to_string(sample_rate_) +
            " channels=" + std::to_string(channels_) + " values=" + std::to_string(expected_values)));
    }
    std::uint64_t fed = 0;
    while (fed < chunk.frames) {
        const std::uint64_t to_boundary = snapshot_interval_frames_ - next_frame_ % snapshot_interval_frames_;
        const std::uint64_t frames = std::min<std::uint64_t>(chunk.frames - fed, to_boundary);
        std::uint64_t first_value = 0;
        if (__builtin_mul_overflow(fed, std::uint64_t{channels_}, &first_value) || first_value > chunk.samples.size()) {
            return std::unexpected(invalid_audio("loudness chunk range overflowed"));
        }
        if (auto ok = checked(ebur128_add_frames_float(meter_->state, chunk.samples.data() + first_value, frames)); !ok) {
            return ok;
        }
        if (__builtin_add_overflow(next_frame_, frames, &next_frame_)) {
            return std::unexpected(invalid_audio("loudness sample position overflowed"));
        }
        fed += frames;
        if (next_frame_ % snapshot_interval_frames_ == 0) {
            auto taken = snapshot();
            if (!taken) return std::unexpected(std::move(taken.error()));
            if (taken->momentary_lufs) max_momentary_lufs_ = larger(max_momentary_lufs_, taken->momentary_lufs);
            if (on_snapshot) on_snapshot(*taken);
        }
    }
    return {};
}

std::expected<LoudnessAnalysisSnapshot, mlt::MltError> LoudnessAnalyzer::snapshot() const {
    double momentary = 0.0;
    double short_term = 0.0;
    double integrated = 0.0;
    double range = 0.0;
    for (auto code : {ebur128_loudness_momentary(meter_->state, &momentary), ebur128_loudness_shortterm(meter_->state, &short_term),
                      ebur128_loudness_global(meter_->state, &integrated), ebur128_loudness_range(meter_->state, &range)}) {
        if (auto ok = checked(code); !ok) return std::unexpected(std::move(ok.error()));
    }
    auto peak = channel_peaks(meter_->state, channels_, &ebur128_prev_true_peak, &ebur128_prev_sample_peak);
    if (!peak) return std::unexpected(std::move(peak.error()));
    return LoudnessAnalysisSnapshot{gated(momentary),
                                    gated(short_term),
                                    gated(integrated),
                                    finite(range),
                                    peak_db(*peak),
                                    static_cast<double>(next_frame_) / sample_rate_};
}

std::expected<LoudnessAnalysisReport, mlt::MltError> LoudnessAnalyzer::report() {
    double integrated = 0.0;
    double range = 0.0;
    double momentary = 0.0;
    for (auto code : {ebur128_loudness_global(meter_->state, &integrated), ebur128_loudness_range(meter_->state, &range),
                      ebur128_loudness_momentary(meter_->state, &momentary)}) {
        if (auto ok = checked(code); !ok) return std::unexpected(std::move(ok.error()));
    }
    auto peak = channel_peaks(meter_->state, channels_, &ebur128_true_peak, &ebur128_sample_peak);
    if (!peak) return std::unexpected(std::move(peak.error()));
    max_momentary_lufs_ = larger(max_momentary_lufs_, gated(momentary));
    return LoudnessAnalysisReport{gated(integrated), peak_db(*peak), finite(range), max_momentary_lufs_};
}

audio_analysis::AnalysisResult<LoudnessAnalysisReport> analyze_source_loudness(const mlt::MltRuntime& runtime,
                                                                              const types::MediaItem& item,
                                                                              const tl::AudioRenderOptions& options) {
    return analyze_source_loudness_controlled(runtime, item, options, nullptr, SnapshotCallback());
}

audio_analysis::AnalysisResult<LoudnessAnalysisReport> analyze_source_loudness_controlled(
    const mlt::MltRuntime& runtime, const types::MediaItem& item, const tl::AudioRenderOptions& options,
    std::shared_ptr<const std::atomic<bool>> cancel, const SnapshotCallback& on_snapshot) {
    auto analyzer = LoudnessAnalyzer::create(options);
    if (!analyzer) return std::unexpected(std::move(analyzer.error()));
    auto rendered = audio_analysis::render_source_audio_chunks(
        runtime, item, options, [&](tl::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            if (cancel && cancel->load(std::memory_order_acquire)) {
                return std::unexpected(audio_analysis::analysis_cancelled());
            }
            return analyzer->push_chunk(std::move(chunk), on_snapshot);
        });
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    auto report = analyzer->report();
    if (!report) return std::unexpected(std::move(report.error()));
    return *report;
}

std::expected<LoudnessAnalysisReport, mlt::MltError> analyze_compiled_timeline_loudness_observed(
    tl::CompiledTimeline& timeline, const tl::AudioRenderOptions& options, const std::function<bool()>& is_cancelled,
    const std::function<void(float)>& progress, const SnapshotCallback& on_snapshot) {
    auto analyzer = LoudnessAnalyzer::create(options);
    if (!analyzer) return std::unexpected(std::move(analyzer.error()));
    const double total = std::max((options.end_seconds - options.start_seconds) * options.sample_rate, 1.0);
    const SnapshotCallback& forward = on_snapshot;
    auto rendered = timeline.render_f32_audio_chunks(
        options, [&](tl::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            if (is_cancelled && is_cancelled()) return std::unexpected(mlt::mlt_error_kind::ExportCancelled{});
            if (progress) progress(static_cast<float>(std::clamp(static_cast<double>(chunk.offset) / total, 0.0, 1.0)));
            return analyzer->push_chunk(std::move(chunk), forward);
        });
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    if (progress) progress(1.0F);
    return analyzer->report();
}

std::expected<LoudnessAnalysisReport, mlt::MltError> analyze_compiled_timeline_loudness_controlled(
    tl::CompiledTimeline& timeline, const tl::AudioRenderOptions& options, const std::function<bool()>& is_cancelled,
    const std::function<void(float)>& progress) {
    return analyze_compiled_timeline_loudness_observed(timeline, options, is_cancelled, progress, SnapshotCallback());
}

}  // namespace tavik::mlt_engine::loudness_analysis
