#include "edit/auto_cut.hpp"

#include <algorithm>
#include <variant>

#include "utils/exact_fraction.hpp"

namespace tavik::commands::edit::auto_cut {

namespace {

using speech_segments::SpeechSegment;

struct Gap {
    double start = 0;
    double end = 0;
    bool speech_before = false;
    bool speech_after = false;
};

struct Span {
    double start = 0;
    double end = 0;
};

EditCommand marker_at(double seconds) {
    // On the plan's grid, like the joins it marks.
    const types::Time t = plan_time(seconds);
    return AddMarker{static_cast<double>(t.num) / static_cast<double>(t.den), "Auto Cut", "#4E6AE6", {}, {}};
}

}  // namespace

std::string_view failure_word(AutoCutFailure failure) {
    switch (failure) {
        case AutoCutFailure::NoSilence: return "no_silence";
        case AutoCutFailure::SpeedRampUnsupported: return "speed_ramp_unsupported";
    }
    return "no_silence";
}

types::Time plan_time(double seconds) {
    const std::int64_t units = utils::exact_fraction::round_saturating(seconds * kPlanTicksPerSecond);
    return types::Time::from_rational(units, kPlanTicksPerSecond);
}

std::vector<std::pair<double, double>> silence_spans_from_speech(std::span<const SpeechSegment> speech,
                                                                 double range_start, double range_end,
                                                                 double min_silence, double padding) {
    std::vector<SpeechSegment> segments;
    for (const auto& s : speech) {
        if (s.end_secs > s.start_secs) segments.push_back(s);
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const SpeechSegment& a, const SpeechSegment& b) { return a.start_secs < b.start_secs; });

    std::vector<Gap> gaps;
    double cursor = range_start;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const double gap_end = std::min(segments[i].start_secs, range_end);
        if (gap_end > cursor) gaps.push_back({cursor, gap_end, i > 0, true});
        cursor = std::max(cursor, segments[i].end_secs);
    }
    if (range_end > cursor) gaps.push_back({cursor, range_end, !segments.empty(), false});

    std::vector<std::pair<double, double>> spans;
    for (const auto& gap : gaps) {
        if (gap.end - gap.start < min_silence) continue;
        // Edges at the ends of the range touch no speech and keep their place.
        const double start = gap.speech_before ? gap.start + padding : gap.start;
        const double end = gap.speech_after ? gap.end - padding : gap.end;
        if (end - start >= kMinKeptSpan) spans.emplace_back(start, end);
    }
    return spans;
}

std::expected<AutoCutPlan, AutoCutFailure> plan_auto_cut(const types::clip::Clip& clip,
                                                         std::span<const AutoCutTarget> targets,
                                                         std::span<const SpeechSegment> speech,
                                                         const AutoCutActions& actions,
                                                         const AutoCutOptions& options) {
    if (!std::holds_alternative<types::Static<double>>(clip.speed)) {
        return std::unexpected(AutoCutFailure::SpeedRampUnsupported);
    }
    const double source_in = clip.source_in.to_seconds();
    const double source_out = clip.source_out.to_seconds();
    const double timeline_in = clip.timeline_in.to_seconds();
    const double timeline_out = clip.timeline_out.to_seconds();

    const auto silences = silence_spans_from_speech(speech, source_in, source_out, options.min_silence_ms / 1000.0,
                                                    options.padding_ms / 1000.0);
    if (silences.empty()) return std::unexpected(AutoCutFailure::NoSilence);

    const double source_length = source_out - source_in;
    const double timeline_length = timeline_out - timeline_in;
    const double ratio = source_length > 0 && timeline_length > 0 ? source_length / timeline_length : 1.0;
    std::vector<Span> spans;
    for (const auto& [s, e] : silences) {
        const double start = std::max(timeline_in + (s - source_in) / ratio, timeline_in);
        const double end = std::min(timeline_in + (e - source_in) / ratio, timeline_out);
        if (end - start >= kMinKeptSpan) spans.push_back({start, end});
    }
    if (spans.empty()) return std::unexpected(AutoCutFailure::NoSilence);
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });

    const double inner_from = timeline_in + kPositionEps;
    const double inner_to = timeline_out - kPositionEps;
    std::vector<double> candidates;
    for (const auto& span : spans) {
        for (const double p : {span.start, span.end}) {
            if (p > inner_from && p < inner_to) candidates.push_back(p);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    std::vector<double> cuts;
    for (const double p : candidates) {
        if (cuts.empty() || p - cuts.back() > kPositionEps) cuts.push_back(p);
    }

    AutoCutPlan plan;
    plan.cut_count = cuts.size();
    if (actions.create_markers) {
        if (actions.remove_silence) {
            // Where the joins will be once the earlier silences are gone.
            double removed = 0;
            for (const auto& span : spans) {
                if (span.start > inner_from) plan.commands.push_back(marker_at(span.start - removed));
                removed += span.end - span.start;
            }
        } else {
            for (const double p : cuts) plan.commands.push_back(marker_at(p));
        }
    }

    if (actions.remove_silence) {
        for (const auto& target : targets) {
            // Latest first, so the earlier positions stay where they were.
            for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
                const types::Time length = plan_time(span->end - span->start);
                const types::Time shorter = types::Time{0, 1} - length;
                const bool after_start = span->start > inner_from;
                const bool before_end = span->end < inner_to;
                if (after_start && before_end) {
                    plan.commands.push_back(SplitClip{target.clip_id, plan_time(span->end)});
                    plan.commands.push_back(RippleTrimClipEnd{target.clip_id, shorter});
                } else if (after_start) {
                    plan.commands.push_back(RippleTrimClipEnd{target.clip_id, shorter});
                } else if (before_end) {
                    // The ripple trim keeps the clip's start and pulls the
                    // rest of the track back by itself; a further shift of
                    // the track would lay the followers over the clip.
                    plan.commands.push_back(RippleTrimClipStart{target.clip_id, length});
                }
            }
        }
    } else if (actions.split_at_cuts) {
        for (const auto& target : targets) {
            for (auto p = cuts.rbegin(); p != cuts.rend(); ++p) {
                plan.commands.push_back(SplitClip{target.clip_id, plan_time(*p)});
            }
        }
    }

    if (plan.commands.empty()) return std::unexpected(AutoCutFailure::NoSilence);
    return plan;
}

}  // namespace tavik::commands::edit::auto_cut
