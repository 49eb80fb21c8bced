#include "mlt_engine/export_loudness.hpp"

#include <algorithm>
#include <cmath>

#include "mlt_engine/loudness_analysis.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/audio_filters.hpp"
#include "types/export/settings.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine::export_loudness {
namespace {

namespace tl = mlt::timeline;
using types::export_::ExportLoudnessReport;

constexpr std::string_view kLogTarget = "tavik_app_lib::mlt_engine::export_loudness";
constexpr double kLimiterReleaseMs = 100.0;
constexpr double kLowestCeilingDb = -24.0;
constexpr double kHighestGainDb = 20.0;
constexpr int kMaxLimitedPasses = 3;

double linear(double db) { return std::pow(10.0, db / 20.0); }

bool is_cancellation(const mlt::MltError& error) {
    return error.is<mlt::mlt_error_kind::ExportCancelled>() || error.is<mlt::mlt_error_kind::AudioAnalysisCancelled>();
}

std::optional<double> finite(std::optional<double> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

std::string number_or_none(std::optional<double> value) {
    return value ? types::export_::plain_number_text(*value) : std::string("none");
}

const char* kind_name(LoudnessPlan::Kind kind) {
    switch (kind) {
        case LoudnessPlan::Kind::Gain: return "gain";
        case LoudnessPlan::Kind::GainWithLimiter: return "gain_with_limiter";
        case LoudnessPlan::Kind::Skipped: return "skipped";
    }
    return "skipped";
}

// The plan the measurements lead to; an error only for a cancellation.
struct Decision {
    LoudnessPlan plan;
    LoudnessMeasurement program;
};

std::expected<Decision, mlt::MltError> decide(const mlt::MltRuntime& runtime, const tl::TimelineSpec& spec,
                                              const tl::ExportOptions& options,
                                              const types::export_::MasterLoudnessTarget& target,
                                              const CancelCheck& cancelled, const ProgressSink& progress) {
    const auto skip = [](std::string reason, LoudnessMeasurement program = {}) {
        LoudnessPlan plan;
        plan.kind = LoudnessPlan::Kind::Skipped;
        plan.skip_reason = std::move(reason);
        return Decision{std::move(plan), program};
    };
    const auto measurement_failed = [&](const mlt::MltError& error) {
        log::warn(kLogTarget, "export loudness measurement failed; exporting un-normalized",
                  {{"error", error.message()}});
        return skip("the loudness measurement failed");
    };

    auto window = analysis_window(spec, options);
    if (!window) return measurement_failed(window.error());
    const auto pass_progress = [&progress](int pass) {
        return [&progress, pass](float p) {
            if (progress) progress((static_cast<float>(pass) + p) * 0.25F);
        };
    };
    auto program = measure(runtime, spec, *window, cancelled, pass_progress(0), std::nullopt);
    if (!program) {
        if (is_cancellation(program.error())) return std::unexpected(mlt::mlt_error_kind::ExportCancelled{});
        return measurement_failed(program.error());
    }
    const auto l0 = finite(program->integrated_lufs);
    const auto p0 = finite(program->true_peak_dbtp);
    if (!l0 || !p0) {
        log::warn(kLogTarget,
                  "export loudness normalization skipped: the program has no measurable audio (integrated " +
                      number_or_none(program->integrated_lufs) + " LUFS, true peak " +
                      number_or_none(program->true_peak_dbtp) + " dBTP)");
        return skip("the program has no measurable audio", LoudnessMeasurement{l0, p0});
    }

    const double t = target.target_lufs;
    const double c = target.true_peak_ceiling_dbtp - (is_lossless_audio(options.audio_codec) ? 0.0 : 1.0);
    const double g_full = t - *l0;
    const double g_safe = std::min(g_full, c - *p0);

    LoudnessPlan best;
    best.kind = LoudnessPlan::Kind::Gain;
    best.gain_db = g_safe;
    best.delivered_lufs = *l0 + g_safe;
    best.delivered_true_peak_dbtp = *p0 + g_safe;
    if (g_full + *p0 <= c) return Decision{best, *program};

    const double g1 = std::min(g_full, kHighestGainDb);
    double gain = g1;
    double ceiling = std::max(c - 0.5, kLowestCeilingDb);
    std::uint32_t passes = 0;
    for (int pass = 1; pass <= kMaxLimitedPasses; ++pass) {
        if (cancelled && cancelled()) return std::unexpected(mlt::mlt_error_kind::ExportCancelled{});
        tl::TimelineSpec limited = spec;
        limited.master_volume = spec.master_volume * linear(gain);
        ++passes;
        auto measured = measure(runtime, limited, *window, cancelled, pass_progress(pass), ceiling);
        if (!measured) {
            if (is_cancellation(measured.error())) return std::unexpected(mlt::mlt_error_kind::ExportCancelled{});
            log::warn(kLogTarget, "export loudness limited pass failed; keeping the best known plan",
                      {{"error", measured.error().message()}});
            break;
        }
        const auto l = finite(measured->integrated_lufs);
        if (!l) break;
        const auto p = measured->true_peak_dbtp;
        const double extra = gain - g_safe;
        const double won = *l - (*l0 + g_safe);
        if (extra > 0.0 && won < extra * 0.5) break;
        const bool over = p && *p > c;
        if (!over && std::abs(*l - t) < std::abs(*best.delivered_lufs - t)) {
            best.kind = LoudnessPlan::Kind::GainWithLimiter;
            best.gain_db = gain;
            best.limiter_ceiling_db = ceiling;
            best.delivered_lufs = *l;
            best.delivered_true_peak_dbtp = p;
            best.peak_measured = p.has_value();
        }
        const double next_gain =
            std::abs(*l - t) <= 0.2 ? gain : std::min({gain + (t - *l), g1 + 3.0, kHighestGainDb});
        const double next_ceiling = over ? std::max(ceiling - (*p - c) - 0.1, kLowestCeilingDb) : ceiling;
        if (next_gain == gain && next_ceiling == ceiling) break;
        gain = next_gain;
        ceiling = next_ceiling;
    }
    best.limited_passes = passes;
    return Decision{best, *program};
}

// A track the audio-only contract can carry as an audio-only track with the
// same sound: plain media clips at their own speed, with no clip-edge
// transitions (an audio-only track mixes those differently).
bool hears_the_same_as_audio_only(const tl::TrackSpec& track) {
    if (track.kind != tl::TrackKind::AudioVideo || !track.transitions.empty()) return false;
    return std::ranges::all_of(track.clips, [](const tl::ClipSpec& clip) {
        const bool media =
            clip.source.is<tl::clip_source::MediaFile>() || clip.source.is<tl::clip_source::OrientedMedia>();
        return media && clip.playback_rate == 1.0 && !clip.speed_curve && clip.source_frame_offset == 0.0;
    });
}

// The contract's sound without its pictures, for the measured passes: the
// video-only tracks go (they carry no sound and are never mixed), and the
// tracks that hear the same as audio-only tracks become ones, without their
// picture settings. What could sound different stays as it came. A video
// frame of the full contract costs many times its audio, and the passes
// never look at one.
tl::TimelineSpec audio_program(const tl::TimelineSpec& spec) {
    tl::TimelineSpec audio = spec;
    audio.tracks.clear();
    const bool convert = !mlt::seek_preroll_disabled();
    for (const tl::TrackSpec& track : spec.tracks) {
        if (track.kind == tl::TrackKind::VideoOnly) continue;
        tl::TrackSpec& kept = audio.tracks.emplace_back(track);
        if (!convert || !hears_the_same_as_audio_only(track)) continue;
        kept.kind = tl::TrackKind::AudioOnly;
        for (tl::ClipSpec& clip : kept.clips) {
            if (const auto* oriented = clip.source.as<tl::clip_source::OrientedMedia>()) {
                clip.source = tl::clip_source::MediaFile{oriented->path};
            }
            clip.input_color.reset();
            clip.crop.reset();
            clip.transform.reset();
            clip.opacity = 1.0;
            clip.opacity_curve.reset();
            clip.video_filters.clear();
            clip.color_mask.reset();
        }
    }
    return audio;
}

}  // namespace

bool is_lossless_audio(const std::optional<std::string>& audio_codec) {
    if (!audio_codec) return false;
    return audio_codec->starts_with("pcm_") || *audio_codec == "flac" || *audio_codec == "alac";
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, mlt::MltError> analysis_window(
    const tl::TimelineSpec& spec, const tl::ExportOptions& options) {
    const std::uint32_t duration = spec.explicit_duration.value_or(0);
    const auto window = options.frame_range.value_or(std::pair<std::uint32_t, std::uint32_t>{0, duration});
    if (window.second > duration || window.first >= window.second) {
        return std::unexpected(mlt::MltError::invalid_timeline("loudness analysis range is outside the export timeline"));
    }
    return window;
}

std::expected<LoudnessMeasurement, mlt::MltError> measure(const mlt::MltRuntime& runtime, const tl::TimelineSpec& spec,
                                                          std::pair<std::uint32_t, std::uint32_t> window,
                                                          const CancelCheck& cancelled, const ProgressSink& progress,
                                                          std::optional<double> ceiling_db) {
    auto compiled = tl::CompiledTimeline::compile(runtime, audio_program(spec));
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    if (ceiling_db) {
        if (auto attached = tl::attach_master_limiter(*compiled, linear(*ceiling_db), kLimiterReleaseMs); !attached) {
            return std::unexpected(std::move(attached.error()));
        }
    }
    const double frame_secs =
        static_cast<double>(spec.profile.frame_rate_den) / static_cast<double>(spec.profile.frame_rate_num);
    const tl::AudioRenderOptions audio{static_cast<double>(window.first) * frame_secs,
                                       static_cast<double>(window.second) * frame_secs,
                                       audio_analysis::kAnalysisSampleRate, audio_analysis::kAnalysisChannels};
    const CancelCheck never = [] { return false; };
    const ProgressSink discard = [](float) {};
    auto report = loudness_analysis::analyze_compiled_timeline_loudness_controlled(
        *compiled, audio, cancelled ? cancelled : never, progress ? progress : discard);
    if (!report) return std::unexpected(std::move(report.error()));
    return LoudnessMeasurement{report->integrated_lufs, report->true_peak_dbtp};
}

std::expected<NormalizedExport, mlt::MltError> compile_loudness_normalized_export_reported(
    const mlt::MltRuntime& runtime, tl::TimelineSpec& spec, const std::optional<export_::OutputLutSpec>& output_lut,
    const tl::ExportOptions& options, const types::export_::MasterLoudnessTarget& target, const CancelCheck& cancelled,
    const ProgressSink& progress) {
    auto decision = decide(runtime, spec, options, target, cancelled, progress);
    if (!decision) return std::unexpected(std::move(decision.error()));
    if (progress) progress(1.0F);

    const auto lut = export_::graph_lut(output_lut);
    const auto& program = decision->program;
    ExportLoudnessReport report;
    report.target_lufs = target.target_lufs;
    report.true_peak_ceiling_dbtp = target.true_peak_ceiling_dbtp;
    report.program_lufs = finite(program.integrated_lufs);
    report.program_true_peak_dbtp = finite(program.true_peak_dbtp);
    const auto skipped = [&](std::string reason) -> std::expected<NormalizedExport, mlt::MltError> {
        auto compiled = tl::CompiledTimeline::compile_for_export(runtime, spec, lut);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        report.gain_db.reset();
        report.limiter_ceiling_dbfs.reset();
        report.delivered_lufs = report.program_lufs;
        report.delivered_true_peak_dbtp = report.program_true_peak_dbtp;
        report.skipped = std::move(reason);
        return NormalizedExport{std::move(*compiled), std::move(report)};
    };

    const LoudnessPlan& plan = decision->plan;
    if (plan.kind == LoudnessPlan::Kind::Skipped) return skipped(plan.skip_reason);

    const double start_volume = spec.master_volume;
    spec.master_volume = start_volume * linear(plan.gain_db);
    log::info(kLogTarget,
              "export loudness normalized toward " + types::export_::plain_number_text(target.target_lufs) +
                  " LUFS / " + types::export_::plain_number_text(target.true_peak_ceiling_dbtp) + " dBTP",
              {{"plan", kind_name(plan.kind)},
               {"gain_db", types::export_::plain_number_text(plan.gain_db)},
               {"limited_passes", std::to_string(plan.limited_passes)}});
    auto compiled = tl::CompiledTimeline::compile_for_export(runtime, spec, lut);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    if (plan.kind == LoudnessPlan::Kind::GainWithLimiter) {
        auto attached = tl::attach_master_limiter(*compiled, linear(plan.limiter_ceiling_db), kLimiterReleaseMs);
        if (!attached) {
            log::warn(kLogTarget, "master limiter unavailable on the export graph; exporting un-normalized",
                      {{"error", attached.error().message()}});
            spec.master_volume = start_volume;
            return skipped("the master limiter was unavailable");
        }
        report.limiter_ceiling_dbfs = plan.limiter_ceiling_db;
    }
    report.gain_db = plan.gain_db;
    report.delivered_lufs = plan.delivered_lufs;
    report.delivered_true_peak_dbtp = plan.delivered_true_peak_dbtp;
    return NormalizedExport{std::move(*compiled), std::move(report)};
}

}  // namespace tavik::mlt_engine::export_loudness
