#include "agent/tools/program_levels.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/executor_analysis.hpp"
#include "audio/audio_source.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "mlt_engine/flat_compiler/compiler.hpp"
#include "platform/app_handle.hpp"
#include "sequence/helpers.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/export/settings.hpp"
#include "types/project.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::program_levels::MeasureLoudnessArgs);

namespace tavik::commands::agent_tools::program_levels {

namespace {

namespace la = mlt_engine::loudness_analysis;
namespace as = audio_source;

// A silent run starts this long before its first silent reading: a reading
// is the loudness of the 400 ms that end at it.
constexpr double kRunLead = 0.4;
constexpr double kMinSpanSeconds = 0.5;
constexpr double kCurvePoints = 60.0;
constexpr double kTimeSlack = 0.000001;

TavikError levels_refusal(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// Halves away from zero; not finite is null.
nlohmann::json tenths(double value) {
    if (!std::isfinite(value)) return nullptr;
    return std::round(value * 10.0) / 10.0;
}

nlohmann::json tenths(const std::optional<double>& value) { return value ? tenths(*value) : nlohmann::json(nullptr); }

bool is_silent(const Observation& reading) {
    return !reading.momentary_lufs || *reading.momentary_lufs < kSilenceThresholdLufs;
}

// The program with every missing file as offline media; the sequence's own
// frame size, as the preview compiles it.
struct ProgramCopy {
    types::Sequence sequence;
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media;
};

struct Measured {
    la::LoudnessAnalysisReport report;
    std::vector<Observation> observations;
};

}  // namespace

std::expected<std::pair<double, double>, std::string> resolve_range(const MeasureLoudnessArgs& args,
                                                                    double sequence_seconds) {
    if (!std::isfinite(sequence_seconds) || !(sequence_seconds > 0)) {
        return std::unexpected(std::string("the sequence is empty \u2014 place a clip with sound first"));
    }
    const double start = args.start_sec.value_or(0.0);
    double end = sequence_seconds;
    if (args.end_sec) end = std::isnan(*args.end_sec) ? sequence_seconds : std::min(*args.end_sec, sequence_seconds);
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || !(end > start)) {
        return std::unexpected(fmt::format("invalid range {}..{} s; the sequence is {:.2f} s long",
                                           types::export_::plain_number_text(start),
                                           types::export_::plain_number_text(end), sequence_seconds));
    }
    if (end - start > kMaxRangeSeconds) {
        return std::unexpected(fmt::format("the range is {:.0f} s; measure at most {:.0f} s per call (pass "
                                           "start_sec/end_sec)",
                                           end - start, kMaxRangeSeconds));
    }
    return std::pair{start, end};
}

std::vector<SilentSpan> silent_spans(std::span<const Observation> observations, double range_start) {
    std::vector<SilentSpan> spans;
    std::optional<SilentSpan> run;
    const auto close = [&] {
        if (run && run->end_sec - run->start_sec >= kMinSpanSeconds) spans.push_back(*run);
        run.reset();
    };
    for (const Observation& reading : observations) {
        if (!is_silent(reading)) {
            close();
            continue;
        }
        if (!run) run = SilentSpan{std::max(reading.at - kRunLead, range_start), reading.at};
        run->end_sec = reading.at;
    }
    close();
    return spans;
}

nlohmann::json silent_span_items(std::span<const SilentSpan> spans) {
    nlohmann::json items = nlohmann::json::array();
    for (const SilentSpan& span : spans.first(std::min(spans.size(), kListedSilentSpans))) {
        items.push_back({{"start_sec", tenths(span.start_sec)}, {"end_sec", tenths(span.end_sec)}});
    }
    return items;
}

nlohmann::json summarize(const la::LoudnessAnalysisReport& report, std::span<const Observation> observations,
                         double start, double end) {
    const double step = std::max(1.0, std::ceil((end - start) / kCurvePoints));
    nlohmann::json curve = nlohmann::json::array();
    double next = start + step;
    for (const Observation& reading : observations) {
        if (reading.at + kTimeSlack < next) continue;
        curve.push_back({{"t", tenths(reading.at)}, {"lufs", tenths(reading.short_term_lufs)}});
        next += step;
    }
    const Observation* loudest = nullptr;
    for (const Observation& reading : observations) {
        if (!reading.short_term_lufs) continue;
        // The later of equal readings wins; the total order places NaN last.
        if (loudest == nullptr ||
            std::strong_order(*reading.short_term_lufs, *loudest->short_term_lufs) != std::strong_ordering::less) {
            loudest = &reading;
        }
    }
    const std::vector<SilentSpan> spans = silent_spans(observations, start);

    nlohmann::json out = nlohmann::json::object();
    out["basis"] = std::string(kBasis);
    out["start_sec"] = tenths(start);
    out["end_sec"] = tenths(end);
    out["integrated_lufs"] = tenths(report.integrated_lufs);
    out["true_peak_dbtp"] = tenths(report.true_peak_dbtp);
    out["loudness_range_lu"] = tenths(report.lra);
    out["loudest_short_term"] =
        loudest == nullptr ? nlohmann::json(nullptr)
                           : nlohmann::json{{"lufs", tenths(loudest->short_term_lufs)}, {"t", tenths(loudest->at)}};
    out["short_term"] = std::move(curve);
    out["short_term_step_sec"] = step;
    out["silence_threshold_lufs"] = kSilenceThresholdLufs;
    out["silent_span_count"] = static_cast<std::uint64_t>(spans.size());
    out["silent_spans"] = silent_span_items(spans);
    return out;
}

MeasureObserver::MeasureObserver(ToolCtx ctx, platform::AppHandle* app, std::uint64_t total, double range_start)
    : ctx_(std::move(ctx)), app_(app), total_(std::max<std::uint64_t>(total, 1)), range_start_(range_start) {}

bool MeasureObserver::cancelled() const { return ctx_.is_cancelled(); }

void MeasureObserver::progress(float fraction) {
    const double scaled = static_cast<double>(fraction) * static_cast<double>(total_);
    if (!std::isfinite(scaled) || scaled < 0) return;
    const auto done = static_cast<std::uint64_t>(std::min(scaled, static_cast<double>(total_)));
    if (done <= last_done_) return;
    last_done_ = done;
    if (app_ != nullptr) ctx_.progress(*app_, kProgressStage, done, total_);
}

void MeasureObserver::reading(const la::LoudnessAnalysisSnapshot& snapshot) {
    observations_.push_back({snapshot.momentary_lufs, snapshot.short_term_lufs, snapshot.position_secs + range_start_});
}

runtime::Task<Result<std::string>> measure_loudness(MeasureLoudnessArgs args, platform::AppHandle* app,
                                                    std::shared_ptr<state::app::AppState> state, ToolCtx ctx) {
    std::shared_ptr<const mlt::MltRuntime> engine =
        app != nullptr ? app->managed().get<mlt::MltRuntime>() : std::shared_ptr<const mlt::MltRuntime>();
    if (!engine || !state) co_return std::unexpected(levels_refusal("the MLT audio runtime is not available"));

    auto copy = std::make_shared<ProgramCopy>();
    {
        auto reading = state->project.project.read();
        auto project = co_await std::move(reading);
        auto index = tavik::commands::sequence::active_sequence_index(*project);
        if (!index) co_return std::unexpected(std::move(index.error()));
        copy->sequence = project->sequences[*index];
        copy->sequences = project->sequences;
        copy->media = project->media_items;
    }

    // Files that are gone are mixed as offline media instead of failing the
    // whole measurement.
    auto check = [copy]() {
        std::vector<bool> missing(copy->media.size(), false);
        for (std::size_t i = 0; i < copy->media.size(); ++i) {
            struct ::stat st {};
            missing[i] = copy->media[i].is_offline || ::stat(copy->media[i].file_path.c_str(), &st) != 0;
        }
        return missing;
    };
    auto checking = as::join_blocking(std::move(check));
    std::expected<std::vector<bool>, std::string> missing = co_await std::move(checking);
    if (!missing) co_return std::unexpected(TavikError::internal("media check failed: " + missing.error()));
    for (std::size_t i = 0; i < copy->media.size() && i < missing->size(); ++i) {
        if ((*missing)[i]) copy->media[i].is_offline = true;
    }

    // The render contract refuses a sequence of no length with a message
    // that would not tell the model what to do; the empty sequence is
    // answered from its flat timeline first.
    const auto flat = state::compiler::compile_to_timeline(copy->sequence, copy->sequences, copy->media);
    if (!(flat.duration.to_seconds() > 0)) {
        auto empty = resolve_range(args, 0.0);
        co_return std::unexpected(levels_refusal(empty ? std::string() : std::move(empty.error())));
    }
    auto spec = mlt_engine::compiler::build_timeline_spec_with_registry(
        {copy->sequence, copy->sequences, copy->media, nullptr, mlt_engine::compiler::MltCompileOptions{}});
    if (!spec) co_return std::unexpected(levels_refusal("the sequence audio did not compile: " + spec.error().message()));
    spec->audio_sample_rate = mlt_engine::audio_analysis::kAnalysisSampleRate;
    double length = 0.0;
    if (spec->explicit_duration && spec->profile.frame_rate_num != 0) {
        length = static_cast<double>(*spec->explicit_duration) * static_cast<double>(spec->profile.frame_rate_den) /
                 static_cast<double>(spec->profile.frame_rate_num);
    }
    auto range = resolve_range(args, length);
    if (!range) co_return std::unexpected(levels_refusal(std::move(range.error())));
    const auto [start, end] = *range;

    auto permitting = as::take_analysis_permit(state->render.render_slots, as::kAgentMeasureLoudness);
    auto permit = co_await std::move(permitting);
    if (!permit) co_return std::unexpected(std::move(permit.error()));

    const auto total = static_cast<std::uint64_t>(std::max(1.0, std::ceil(end - start)));
    auto observer = std::make_shared<MeasureObserver>(ctx, app, total, start);
    const mlt::timeline::AudioRenderOptions audio{start, end, mlt_engine::audio_analysis::kAnalysisSampleRate,
                                                  mlt_engine::audio_analysis::kAnalysisChannels};
    auto work = [contract = std::move(*spec), audio,
                 observer](const mlt::MltRuntime& mlt) -> mlt_engine::audio_analysis::AnalysisResult<Measured> {
        auto compiled = mlt::timeline::CompiledTimeline::compile(mlt, contract);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        auto report = la::analyze_compiled_timeline_loudness_observed(
            *compiled, audio, [&] { return observer->cancelled(); }, [&](float f) { observer->progress(f); },
            [&](const la::LoudnessAnalysisSnapshot& s) { observer->reading(s); });
        if (!report) return std::unexpected(std::move(report.error()));
        return Measured{*report, observer->take_observations()};
    };
    auto measuring = as::run_mlt_audio_analysis<Measured>(engine, state->session.mlt_diagnostics,
                                                          as::kAgentMeasureLoudness.label, std::move(work));
    Result<Measured> measured = co_await std::move(measuring);
    permit->release();
    if (!measured) {
        if (ctx.is_cancelled()) co_return std::unexpected(levels_refusal("cancelled by user"));
        co_return std::unexpected(std::move(measured.error()));
    }
    const nlohmann::json summary = summarize(measured->report, measured->observations, start, end);
    co_return summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<ToolOutcome> run(ToolCall call) {
    std::shared_ptr<state::app::AppState> state = std::move(call.state);
    platform::AppHandle* app = call.app;
    ToolCtx ctx = std::move(call.ctx);
    auto build = [state, app, ctx](MeasureLoudnessArgs args) {
        return measure_loudness(std::move(args), app, state, ctx);
    };
    auto running = executor_analysis::run_analysis<MeasureLoudnessArgs>(std::move(call.name), std::move(call.args),
                                                                          build);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::program_levels
