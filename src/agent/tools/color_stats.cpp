#include "agent/tools/color_stats.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/color_match/frames.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "types/timecode.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::color_stats::AnalyzeColorArgs);

namespace tavik::commands::agent_tools::color_stats {

namespace {

constexpr double kLumaUnit = 0.04;
constexpr double kContrastUnit = 0.03;
constexpr double kSaturationUnit = 0.04;
constexpr double kWarmthUnit = 0.02;
constexpr double kTintUnit = 0.02;

constexpr std::string_view kColorNote =
    "Read-only. looks_like_scene_change=true means both neighbours differ strongly: ask before flattening. "
    "Re-run after Accept to verify distances shrank.";

TavikError colour_refusal(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// Halves away from zero, as every reported measure is rounded.
double rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

std::optional<double> static_value(const std::optional<types::AnimatableValue<double>>& field, bool& animated) {
    if (!field) return std::nullopt;
    if (const auto* fixed = std::get_if<types::Static<double>>(&*field)) return fixed->value;
    animated = true;
    return std::nullopt;
}

nlohmann::json optional_number(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json optional_rounded(const std::optional<double>& value, int decimals) {
    return value ? nlohmann::json(rounded(*value, decimals)) : nlohmann::json(nullptr);
}

nlohmann::json units_object() {
    return {
        {"luma/contrast/saturation", "0..1 program-output means (gamma encoded)"},
        {"warmth", "mean R-B, positive = warmer"},
        {"tint", "mean G-(R+B)/2, positive = greener"},
        {"distance", "max per-metric delta in noise units; >1 = visible"},
        {"suggested_set_color_grade",
         "ABSOLUTE values for set_color_grade (exposure EV, contrast/temperature/tint -100..100, saturation 0..200)"},
        {"match_shot_color",
         "When the suggested deltas are large or the mismatch is not a simple exposure/white-balance shift "
         "(different film stock, faded footage, a look), match_shot_color(clip_id, reference_clip_id) fits the "
         "whole colour distribution as a 3D LUT instead of sliders."},
    };
}

}  // namespace

std::uint64_t effective_samples(std::optional<std::uint64_t> asked) {
    if (!asked) return kDefaultSamples;
    return std::clamp<std::uint64_t>(*asked, 1, kMaxSamples);
}

FrameStats frame_stats(std::span<const std::uint8_t> rgb) {
    const std::size_t pixels = rgb.size() / 3;
    double luma = 0;
    double luma_sq = 0;
    double saturation = 0;
    double warmth = 0;
    double tint = 0;
    std::size_t shadows = 0;
    std::size_t highlights = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const double r = rgb[3 * i] / 255.0;
        const double g = rgb[3 * i + 1] / 255.0;
        const double b = rgb[3 * i + 2] / 255.0;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const double high = std::max({r, g, b});
        const double low = std::min({r, g, b});
        luma += y;
        luma_sq += y * y;
        if (high > 0) saturation += (high - low) / high;
        warmth += r - b;
        tint += g - (r + b) / 2;
        if (y < 0.02) ++shadows;
        if (y > 0.98) ++highlights;
    }
    const double n = pixels == 0 ? 1.0 : double(pixels);
    FrameStats stats;
    stats.luma = luma / n;
    stats.contrast = std::sqrt(std::max(luma_sq / n - stats.luma * stats.luma, 0.0));
    stats.saturation = saturation / n;
    stats.warmth = warmth / n;
    stats.tint = tint / n;
    stats.shadow_clip = double(shadows) / n;
    stats.highlight_clip = double(highlights) / n;
    return stats;
}

FrameStats mean_stats(std::span<const FrameStats> frames) {
    FrameStats mean;
    if (frames.empty()) return mean;
    for (const FrameStats& f : frames) {
        mean.luma += f.luma;
        mean.contrast += f.contrast;
        mean.saturation += f.saturation;
        mean.warmth += f.warmth;
        mean.tint += f.tint;
        mean.shadow_clip += f.shadow_clip;
        mean.highlight_clip += f.highlight_clip;
    }
    const double n = double(frames.size());
    mean.luma /= n;
    mean.contrast /= n;
    mean.saturation /= n;
    mean.warmth /= n;
    mean.tint /= n;
    mean.shadow_clip /= n;
    mean.highlight_clip /= n;
    return mean;
}

double distance(const FrameStats& a, const FrameStats& b) {
    return std::max({0.0, std::abs(a.luma - b.luma) / kLumaUnit, std::abs(a.contrast - b.contrast) / kContrastUnit,
                     std::abs(a.saturation - b.saturation) / kSaturationUnit,
                     std::abs(a.warmth - b.warmth) / kWarmthUnit, std::abs(a.tint - b.tint) / kTintUnit});
}

CurrentGrade current_grade(const types::ColorOps& ops) {
    CurrentGrade grade;
    grade.exposure = static_value(ops.exposure, grade.animated);
    grade.contrast = static_value(ops.contrast, grade.animated);
    grade.saturation = static_value(ops.saturation, grade.animated);
    grade.temperature = static_value(ops.temperature, grade.animated);
    grade.tint = static_value(ops.tint, grade.animated);
    return grade;
}

std::optional<nlohmann::json> suggest_grade(const FrameStats& clip, const FrameStats& reference,
                                            const CurrentGrade& current) {
    nlohmann::json out = nlohmann::json::object();
    if (clip.luma > 0.005 && reference.luma > 0.005) {
        const double step = std::clamp(std::log2(reference.luma / clip.luma), -1.0, 1.0);
        if (std::abs(step) >= 0.05) {
            out["exposure"] = rounded(std::clamp(current.exposure.value_or(0.0) + step, -4.0, 4.0), 2);
        }
    }
    const double warm_step = std::clamp((reference.warmth - clip.warmth) * 250.0, -40.0, 40.0);
    if (std::abs(warm_step) >= 2) {
        out["temperature"] = rounded(std::clamp(current.temperature.value_or(0.0) + warm_step, -100.0, 100.0), 0);
    }
    const double tint_step = std::clamp((reference.tint - clip.tint) * 250.0, -40.0, 40.0);
    if (std::abs(tint_step) >= 2) {
        out["tint"] = rounded(std::clamp(current.tint.value_or(0.0) + tint_step, -100.0, 100.0), 0);
    }
    if (clip.saturation > 0.01) {
        const double now = current.saturation.value_or(100.0);
        const double target = std::clamp(reference.saturation / clip.saturation * now, 50.0, 150.0);
        if (std::abs(target - now) >= 2) out["saturation"] = rounded(target, 0);
    }
    const double contrast_step = std::clamp((reference.contrast - clip.contrast) * 400.0, -30.0, 30.0);
    if (std::abs(contrast_step) >= 2) {
        out["contrast"] = rounded(std::clamp(current.contrast.value_or(0.0) + contrast_step, -100.0, 100.0), 0);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

double grade_confidence(bool looks_like_scene_change, double distance_to_reference) {
    if (looks_like_scene_change) return 0.35;
    return distance_to_reference > 4 ? 0.6 : 0.85;
}

std::vector<const types::clip::Clip*> video_clips(const types::Sequence& sequence) {
    std::set<const types::clip::Clip*> on_video;
    for (const auto& track : sequence.tracks) {
        if (track.track_type != types::TrackType::Video) continue;
        for (const auto& item : track.clips) {
            if (const auto* clip = item.get_if<types::clip::Clip>()) on_video.insert(clip);
        }
    }
    std::vector<const types::clip::Clip*> kept;
    for (const auto* clip : focus::media_clips_in_order(sequence)) {
        if (clip->is_enabled && on_video.contains(clip)) kept.push_back(clip);
    }
    return kept;
}

std::vector<MeasuredClip> with_context(const std::vector<const types::clip::Clip*>& video,
                                       const std::vector<const types::clip::Clip*>& targets) {
    std::vector<bool> target(video.size(), false);
    std::vector<bool> marked(video.size(), false);
    for (std::size_t i = 0; i < video.size(); ++i) {
        const bool is_target = std::any_of(targets.begin(), targets.end(),
                                           [&](const types::clip::Clip* t) { return t->id == video[i]->id; });
        if (!is_target) continue;
        target[i] = true;
        const std::size_t from = i >= 2 ? i - 2 : 0;
        const std::size_t to = std::min(i + 2, video.size() - 1);
        for (std::size_t k = from; k <= to; ++k) marked[k] = true;
    }
    std::vector<MeasuredClip> measured;
    for (std::size_t i = 0; i < video.size(); ++i) {
        if (marked[i]) measured.push_back({*video[i], target[i]});
    }
    return measured;
}

std::vector<double> sample_times(const types::clip::Clip& clip, std::uint64_t count) {
    std::vector<double> times;
    if (count == 0) return times;
    const double start = clip.timeline_in.to_seconds();
    const double length = clip.duration().to_seconds();
    for (std::uint64_t k = 0; k < count; ++k) {
        times.push_back(start + (double(k) + 0.5) * length / double(count));
    }
    return times;
}

std::string clip_timecode(double seconds, double fps) {
    // The shared formatter saturates its integer conversions: a rate read
    // from a project file can be finite yet beyond 64 bits, which a plain
    // cast turns into a zero frames-per-second and a division by it.
    return types::timecode::format(seconds, fps);
}

Result<std::vector<FrameStats>> measure_samples(const std::vector<std::vector<double>>& times,
                                                const RenderSample& render, const ToolCtx& ctx,
                                                platform::AppHandle* app, std::uint64_t total) {
    std::vector<FrameStats> out;
    out.reserve(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (ctx.is_cancelled()) {
            return std::unexpected(TavikError::internal(fmt::format("cancelled by user after {}/{} clips", i, total)));
        }
        if (app != nullptr) ctx.progress(*app, "decoding sample frames", i, total);
        std::vector<FrameStats> frames;
        for (double t : times[i]) {
            auto rgb = render(t);
            if (!rgb) return std::unexpected(std::move(rgb.error()));
            frames.push_back(frame_stats(*rgb));
        }
        out.push_back(mean_stats(frames));
    }
    return out;
}

Result<std::vector<FrameStats>> measure_clips(platform::AppHandle* app, const types::Sequence& sequence,
                                              const std::vector<types::Sequence>& sequences,
                                              const std::vector<types::MediaItem>& media,
                                              const std::vector<std::vector<double>>& times, const ToolCtx& ctx,
                                              std::uint64_t total) {
    auto renderer = color_match::frames::SequenceFrameRenderer::create(app, sequence, sequences, media);
    if (!renderer) return std::unexpected(std::move(renderer.error()));
    const RenderSample render = [&renderer](double t) { return renderer->render_rgb(t, kAnalysisScale); };
    return measure_samples(times, render, ctx, app, total);
}

Result<Selection> select_clips(const types::ProjectState& project, const AnalyzeColorArgs& args) {
    auto active = focus::active_sequence(project);
    if (!active) return std::unexpected(std::move(active.error()));
    const types::Sequence& sequence = **active;
    const auto video = video_clips(sequence);
    if (video.empty()) return std::unexpected(colour_refusal("the active sequence has no enabled video clips"));

    const focus::EditorFocus focus = args.focus.value_or(focus::EditorFocus{});
    std::vector<const types::clip::Clip*> targets;
    if (!args.clip_ids.empty() || args.use_selection) {
        auto resolved = focus::resolve_target_clips(sequence, args.clip_ids, focus);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        targets = std::move(*resolved);
    } else if (args.around_playhead) {
        if (!focus.playhead_sec) return std::unexpected(colour_refusal("around_playhead needs a playhead position"));
        for (const auto* clip : focus::clips_at(sequence, *focus.playhead_sec)) {
            if (std::find(video.begin(), video.end(), clip) != video.end()) targets.push_back(clip);
        }
        if (targets.empty()) {
            return std::unexpected(
                colour_refusal(fmt::format("no video clip under the playhead at {:.3f}s", *focus.playhead_sec)));
        }
    } else if (!focus.selected_clip_ids.empty()) {
        auto resolved = focus::resolve_target_clips(sequence, {}, focus);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        targets = std::move(*resolved);
    } else {
        targets = video;
    }

    Selection selection;
    selection.measured = with_context(video, targets);
    // Targets that are audio or disabled clips leave nothing to compare.
    if (selection.measured.empty()) {
        return std::unexpected(colour_refusal(
            "none of the target clips is an enabled video clip of the active sequence; pass clip_ids of video clips"));
    }
    if (selection.measured.size() > kMaxMeasuredClips) {
        return std::unexpected(colour_refusal(fmt::format("{} clips to measure; analyse at most {} at a time (pass clip_ids)",
                                                          selection.measured.size(), kMaxMeasuredClips)));
    }
    if (args.reference_clip_id) {
        auto parsed = utils::Uuid::parse(*args.reference_clip_id);
        if (!parsed) return std::unexpected(colour_refusal("invalid reference_clip_id: " + *args.reference_clip_id));
        selection.reference = *parsed;
    }
    selection.sequence = sequence;
    return selection;
}

std::string report(const Selection& selection, const std::vector<FrameStats>& stats, std::uint64_t samples,
                   bool reference_given) {
    const auto& measured = selection.measured;
    const std::size_t count = std::min(measured.size(), stats.size());
    // select_clips never hands over an empty list; a report of nothing has
    // no reference to name.
    if (count == 0) return nlohmann::json{{"error", "no clip was measured"}}.dump();

    // The named clip when it was measured, else the target closest to all.
    std::optional<std::size_t> reference;
    if (selection.reference) {
        for (std::size_t i = 0; i < count; ++i) {
            if (measured[i].clip.id == *selection.reference) {
                reference = i;
                break;
            }
        }
    }
    const bool named = reference.has_value();
    if (!reference) {
        double best = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!measured[i].is_target) continue;
            double sum = 0;
            for (std::size_t k = 0; k < count; ++k) sum += distance(stats[i], stats[k]);
            if (!reference || sum < best) {
                reference = i;
                best = sum;
            }
        }
    }
    if (!reference) reference = 0;  // with_context never leaves a list without a target
    const FrameStats& ref = stats[*reference];

    nlohmann::json clips = nlohmann::json::array();
    std::size_t outliers = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const FrameStats& s = stats[i];
        const std::optional<double> prev = i > 0 ? std::optional(distance(s, stats[i - 1])) : std::nullopt;
        const std::optional<double> next = i + 1 < count ? std::optional(distance(s, stats[i + 1])) : std::nullopt;
        const double score = prev && next ? std::min(*prev, *next) : prev ? *prev : next ? *next : 0.0;
        const auto strong = [&](const FrameStats& other) {
            return std::abs(other.luma - s.luma) > 0.3 || std::abs(other.warmth - s.warmth) > 0.12;
        };
        const bool scene_change = prev && next && strong(stats[i - 1]) && strong(stats[i + 1]);
        const double to_reference = distance(s, ref);
        const bool is_reference = i == *reference;
        const bool outlier = !is_reference && measured[i].is_target && score > 1;
        const CurrentGrade grade = current_grade(measured[i].clip.color_ops);

        nlohmann::json suggestion = nullptr;
        nlohmann::json confidence = nullptr;
        if (outlier) {
            ++outliers;
            if (!grade.animated) {
                if (auto suggested = suggest_grade(s, ref, grade)) suggestion = std::move(*suggested);
            }
            confidence = grade_confidence(scene_change, to_reference);
        }
        const double start = measured[i].clip.timeline_in.to_seconds();
        clips.push_back({
            {"clip_id", measured[i].clip.id.to_string()},
            {"track_id", measured[i].clip.track_id.to_string()},
            {"timeline_in_sec", start},
            {"timecode", clip_timecode(start, selection.sequence.fps)},
            {"is_target", measured[i].is_target},
            {"is_reference", is_reference},
            {"measured",
             {{"luma", rounded(s.luma, 2)},
              {"contrast", rounded(s.contrast, 2)},
              {"saturation", rounded(s.saturation, 2)},
              {"warmth", rounded(s.warmth, 3)},
              {"tint", rounded(s.tint, 3)},
              {"shadow_clip_pct", rounded(s.shadow_clip * 100, 2)},
              {"highlight_clip_pct", rounded(s.highlight_clip * 100, 2)}}},
            {"delta_vs_reference",
             {{"luma", rounded(s.luma - ref.luma, 2)},
              {"saturation", rounded(s.saturation - ref.saturation, 2)},
              {"contrast", rounded(s.contrast - ref.contrast, 2)},
              {"warmth", rounded(s.warmth - ref.warmth, 3)},
              {"distance", rounded(to_reference, 2)}}},
            {"distance_prev", optional_rounded(prev, 2)},
            {"distance_next", optional_rounded(next, 2)},
            {"outlier_score", rounded(score, 2)},
            {"is_outlier", outlier},
            {"looks_like_scene_change", scene_change},
            {"current_grade",
             {{"exposure", optional_number(grade.exposure)},
              {"contrast", optional_number(grade.contrast)},
              {"saturation", optional_number(grade.saturation)},
              {"temperature", optional_number(grade.temperature)},
              {"tint", optional_number(grade.tint)},
              {"animated", grade.animated}}},
            {"suggested_set_color_grade", std::move(suggestion)},
            {"confidence", std::move(confidence)},
        });
    }
    // A named reference that was not measured falls back to the medoid, and
    // the source says so rather than claiming the user's clip.
    std::string source = named ? "user" : "medoid of targets";
    if (reference_given && !named) source = "medoid of targets (reference_clip_id was not among the measured clips)";
    const nlohmann::json answer = {
        {"sequence_id", selection.sequence.id.to_string()},
        {"fps", selection.sequence.fps},
        {"samples_per_clip", samples},
        {"analysis_scale", kAnalysisScale},
        {"reference_clip_id", measured[*reference].clip.id.to_string()},
        {"reference_source", std::move(source)},
        {"clips_measured", count},
        {"outliers", outliers},
        {"units", units_object()},
        {"clips", std::move(clips)},
        {"note", kColorNote},
    };
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<Result<std::string>> analyze_color_continuity(AnalyzeColorArgs args, platform::AppHandle* app,
                                                            std::shared_ptr<state::app::AppState> state,
                                                            ToolCtx ctx) {
    if (!state) co_return std::unexpected(colour_refusal("no project open"));
    Selection selection;
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media;
    {
        auto project = co_await state->project.project.read();
        auto chosen = select_clips(*project, args);
        if (!chosen) co_return std::unexpected(std::move(chosen.error()));
        selection = std::move(*chosen);
        sequences = project->sequences;
        media = project->media_items;
    }
    const std::uint64_t samples = effective_samples(args.samples_per_clip);
    std::vector<std::vector<double>> times;
    for (const MeasuredClip& m : selection.measured) times.push_back(sample_times(m.clip, samples));
    const std::uint64_t total = selection.measured.size();

    auto work = [app, sequence = selection.sequence, sequences = std::move(sequences), media = std::move(media),
                 times = std::move(times), ctx, total]() {
        return measure_clips(app, sequence, sequences, media, times, ctx, total);
    };
    Result<std::vector<FrameStats>> measured = std::unexpected(TavikError::internal("colour analysis not run"));
    std::optional<std::string> died;
    try {
        auto measuring = runtime::spawn_blocking(std::move(work));
        measured = co_await std::move(measuring);
    } catch (const std::exception& e) {
        died = e.what();
    }
    if (died) co_return std::unexpected(TavikError::internal("colour analysis thread failed: " + *died));
    if (!measured) co_return std::unexpected(std::move(measured.error()));
    if (app != nullptr) ctx.progress(*app, "comparing clips", total, total);
    co_return report(selection, *measured, samples, args.reference_clip_id.has_value());
}

}  // namespace tavik::commands::agent_tools::color_stats
