#include "agent/tools/rhythm.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/color_stats.hpp"
#include "agent/tools/executor_analysis.hpp"
#include "media_embeddings/speech_segments.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/project.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::rhythm::AnalyzeCutRhythmArgs);

namespace tavik::commands::agent_tools::rhythm {

namespace {

constexpr std::string_view kRhythmNote =
    "Read-only. Stage trims as propose_changes rows of trim_clip_range (head_delta_sec / tail_delta_sec); linked "
    "partners follow automatically.";
constexpr std::string_view kMeasuringStage = "measuring speech and silence";
constexpr std::string_view kDoneStage = "done";

TavikError rhythm_refusal(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// To the millisecond, halves away from zero.
double to_ms(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

nlohmann::json optional_seconds(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// One trim proposal: the air beyond keep and protect, never into the
// caption's protected margin; too small a trim is not worth proposing.
double proposed_trim(double silence, const std::optional<double>& caption_gap, const RhythmSettings& settings) {
    double candidate = silence - settings.keep_air_sec - settings.protect_sec;
    if (caption_gap) candidate = std::min(candidate, *caption_gap - settings.protect_sec);
    return candidate >= kMinTrimSec ? to_ms(candidate) : 0.0;
}

// What one clip is measured from, copied out of the project.
struct ClipSource {
    bool audible = false;
    std::string file_path;
};

runtime::Task<ClipSource> clip_source(std::shared_ptr<state::app::AppState> state, utils::Uuid media_id) {
    auto reading = state->project.project.read();
    auto project = co_await std::move(reading);
    ClipSource source;
    for (const types::MediaItem& item : project->media_items) {
        if (item.id != media_id) continue;
        source.audible = item.media_info.has_audio && !item.is_offline;
        source.file_path = utils::lossy_utf8(item.file_path);
        break;
    }
    co_return source;
}

}  // namespace

RhythmSettings settings_for(const AnalyzeCutRhythmArgs& args) {
    RhythmSettings settings;
    const std::string tightening = args.target_tightening.value_or("medium");
    if (tightening == "strong") {
        settings.keep_air_sec = 0.1;
    } else if (tightening == "light") {
        settings.keep_air_sec = 0.35;
    } else {
        settings.keep_air_sec = 0.2;
    }
    settings.protect_sec = static_cast<double>(args.protect_dialogue_ms.value_or(kDefaultProtectMs)) / 1000.0;
    return settings;
}

CaptionGaps caption_gaps(const types::Sequence& sequence, const types::clip::Clip& clip) {
    const double in = clip.timeline_in.to_seconds();
    const double out = clip.timeline_out.to_seconds();
    std::optional<double> first_start;
    std::optional<double> last_end;
    for (const auto& document : sequence.caption_documents) {
        for (const auto& file : document.files) {
            for (const auto& layer : file.layers) {
                for (const auto& cue : layer.cues) {
                    const double start = cue.start.to_seconds();
                    const double end = cue.end.to_seconds();
                    if (!(start < out && end > in)) continue;
                    first_start = first_start ? std::min(*first_start, start) : start;
                    last_end = last_end ? std::max(*last_end, end) : end;
                }
            }
        }
    }
    CaptionGaps gaps;
    if (first_start) gaps.head = std::max(0.0, *first_start - in);
    if (last_end) gaps.tail = std::max(0.0, out - *last_end);
    return gaps;
}

ClipRhythm measure_speech(const ClipFacts& facts, std::span<const speech_segments::SpeechSegment> segments,
                          const CaptionGaps& gaps, const RhythmSettings& settings) {
    ClipRhythm out;
    const double duration = facts.duration;
    const bool speech = facts.audible && !segments.empty();
    if (speech) {
        double first = segments.front().start_secs;
        double last = segments.front().end_secs;
        double total = 0;
        for (const auto& segment : segments) {
            first = std::min(first, segment.start_secs);
            last = std::max(last, segment.end_secs);
            total += std::max(0.0, segment.end_secs - segment.start_secs);
        }
        out.head_silence_sec = std::clamp(first - facts.source_in, 0.0, std::max(duration, 0.0));
        out.tail_silence_sec = std::clamp(facts.source_out - last, 0.0, std::max(duration, 0.0));
        out.speech_coverage =
            std::clamp(total / std::max(facts.source_out - facts.source_in, 0.000001), 0.0, 1.0);
        out.speech_segments = segments.size();
        out.head_trim_sec = proposed_trim(out.head_silence_sec, gaps.head, settings);
        out.tail_trim_sec = proposed_trim(out.tail_silence_sec, gaps.tail, settings);
    } else {
        out.head_silence_sec = duration;
        out.tail_silence_sec = duration;
    }
    // Whatever is proposed leaves enough of the clip to stay a shot; the
    // tail gives way first.
    if (duration - out.head_trim_sec - out.tail_trim_sec < kMinClipLeftSec) {
        const double shortfall = kMinClipLeftSec - (duration - out.head_trim_sec - out.tail_trim_sec);
        out.tail_trim_sec = std::max(0.0, out.tail_trim_sec - shortfall);
        if (duration - out.head_trim_sec - out.tail_trim_sec < kMinClipLeftSec) {
            out.head_trim_sec = std::max(0.0, duration - out.tail_trim_sec - kMinClipLeftSec);
        }
    }
    if (!facts.audible) {
        out.verdict = kNoAudio;
    } else if (out.speech_segments == 0) {
        out.verdict = kNoSpeech;
    } else if (out.head_trim_sec + out.tail_trim_sec == 0) {
        out.verdict = kNoAir;
    } else {
        out.verdict = kTrimmed;
    }
    return out;
}

runtime::Task<Result<std::string>> analyze_cut_rhythm(AnalyzeCutRhythmArgs args, platform::AppHandle* app,
                                                      std::shared_ptr<state::app::AppState> state, ToolCtx ctx) {
    if (!state) co_return std::unexpected(rhythm_refusal("analyze_cut_rhythm needs an open project window"));
    types::Sequence sequence;
    std::vector<types::clip::Clip> clips;
    {
        auto reading = state->project.project.read();
        auto project = co_await std::move(reading);
        auto active = focus::active_sequence(*project);
        if (!active) co_return std::unexpected(std::move(active.error()));
        auto targets =
            focus::resolve_target_clips(**active, args.clip_ids, args.focus.value_or(focus::EditorFocus{}));
        if (!targets) co_return std::unexpected(std::move(targets.error()));
        if (targets->size() > kMaxClips) {
            co_return std::unexpected(rhythm_refusal(
                fmt::format("{} clips selected; analyse at most {} at a time", targets->size(), kMaxClips)));
        }
        sequence = **active;
        for (const types::clip::Clip* clip : *targets) clips.push_back(*clip);
    }
    const RhythmSettings settings = settings_for(args);
    const std::uint64_t total = clips.size();

    nlohmann::json rows = nlohmann::json::array();
    double removable = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (ctx.is_cancelled()) {
            co_return std::unexpected(rhythm_refusal(fmt::format("{} after {}/{} clips", "cancelled by user", i, total)));
        }
        if (app != nullptr) ctx.progress(*app, kMeasuringStage, i, total);
        const types::clip::Clip& clip = clips[i];
        auto sourcing = clip_source(state, clip.media_ref);
        const ClipSource source = co_await std::move(sourcing);
        ClipFacts facts;
        facts.audible = source.audible;
        facts.source_in = clip.source_in.to_seconds();
        facts.source_out = clip.source_out.to_seconds();
        facts.duration = clip.duration().to_seconds();
        std::vector<speech_segments::SpeechSegment> segments;
        if (facts.audible) {
            std::shared_ptr<const mlt::MltRuntime> engine =
                app != nullptr ? app->managed().get<mlt::MltRuntime>() : std::shared_ptr<const mlt::MltRuntime>();
            if (!engine) {
                co_return std::unexpected(rhythm_refusal("the MLT media runtime is not available to measure speech"));
            }
            std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics = state->session.mlt_diagnostics;
            auto detecting = speech_segments::detect_speech_in_slice(state, engine, diagnostics, source.file_path,
                                                                      facts.source_in, facts.source_out,
                                                                      std::nullopt, true);
            auto detected = co_await std::move(detecting);
            if (!detected) co_return std::unexpected(std::move(detected.error()));
            segments = std::move(*detected);
        }
        const CaptionGaps gaps = caption_gaps(sequence, clip);
        const ClipRhythm measured = measure_speech(facts, segments, gaps, settings);
        removable += measured.head_trim_sec + measured.tail_trim_sec;
        const double timeline_in = clip.timeline_in.to_seconds();
        rows.push_back({
            {"caption_head_gap_sec", optional_seconds(gaps.head)},
            {"caption_tail_gap_sec", optional_seconds(gaps.tail)},
            {"clip_id", clip.id.to_string()},
            {"duration_sec", facts.duration},
            {"has_audio", facts.audible},
            {"head_silence_sec", to_ms(measured.head_silence_sec)},
            {"linked_clip_id",
             clip.linked_clip_id ? nlohmann::json(clip.linked_clip_id->to_string()) : nlohmann::json(nullptr)},
            {"protects", std::string(measured.verdict)},
            {"speech_coverage", std::round(measured.speech_coverage * 100.0) / 100.0},
            {"speech_segments", static_cast<std::uint64_t>(measured.speech_segments)},
            {"suggested_head_trim_sec", measured.head_trim_sec},
            {"suggested_tail_trim_sec", measured.tail_trim_sec},
            {"tail_silence_sec", to_ms(measured.tail_silence_sec)},
            {"timecode", color_stats::clip_timecode(timeline_in, sequence.fps)},
            {"timeline_in_sec", timeline_in},
            {"track_id", clip.track_id.to_string()},
        });
    }
    if (app != nullptr) ctx.progress(*app, kDoneStage, total, total);

    nlohmann::json out = nlohmann::json::object();
    out["clips"] = std::move(rows);
    out["clips_measured"] = total;
    out["fps"] = sequence.fps;
    out["keep_air_sec"] = settings.keep_air_sec;
    out["note"] = std::string(kRhythmNote);
    out["protect_dialogue_ms"] = args.protect_dialogue_ms.value_or(kDefaultProtectMs);
    out["removable_total_sec"] = to_ms(removable);
    out["sequence_id"] = sequence.id.to_string();
    out["target_tightening"] = args.target_tightening.value_or("medium");
    co_return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<ToolOutcome> run(ToolCall call) {
    std::shared_ptr<state::app::AppState> state = std::move(call.state);
    platform::AppHandle* app = call.app;
    ToolCtx ctx = std::move(call.ctx);
    auto build = [state, app, ctx](AnalyzeCutRhythmArgs args) {
        return analyze_cut_rhythm(std::move(args), app, state, ctx);
    };
    auto running =
        executor_analysis::run_analysis<AnalyzeCutRhythmArgs>(std::move(call.name), std::move(call.args), build);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::rhythm
