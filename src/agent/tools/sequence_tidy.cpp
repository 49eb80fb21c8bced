#include "agent/tools/sequence_tidy.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "mlt_engine/frame_grid.hpp"
#include "types/export/frame_range.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::commands::agent_tools::sequence_tidy {

namespace {

using types::clip::ClipItem;
using types::clip::ClipKind;

bool tidy_at_or_below_zero(const types::AnimatableValue<double>& opacity) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&opacity)) return fixed->value <= 0;
    const auto& keys = std::get<types::Animated<double>>(opacity).keyframes;
    return !keys.empty() && std::all_of(keys.begin(), keys.end(), [](const auto& k) { return k.value <= 0; });
}

// A media clip or colour matte at opacity 0 for its whole length. Clips
// that carry their picture in other ways (text, captions, adjustment
// layers, nested sequences) are never drafts by this rule.
bool tidy_hidden(const ClipItem& item) {
    if (const auto* media = item.get_if<types::clip::Clip>()) return tidy_at_or_below_zero(media->opacity);
    if (const auto* matte = item.get_if<types::clip::ColorMatteClip>()) return tidy_at_or_below_zero(matte->opacity);
    return false;
}

std::string tidy_two(double value) { return fmt::format("{:.2f}", value); }

std::int64_t tidy_round(double value) { return static_cast<std::int64_t>(std::round(value)); }

nlohmann::json tidy_ids(const std::vector<const ClipItem*>& clips) {
    nlohmann::json ids = nlohmann::json::array();
    for (std::size_t i = 0; i < clips.size() && i < kMaxIssueClipIds; ++i) ids.push_back(clips[i]->id().to_string());
    return ids;
}

void tidy_hidden_clips(const types::Sequence& sequence, std::vector<nlohmann::json>& out) {
    std::vector<const ClipItem*> hidden;
    for (const types::Track& track : sequence.tracks) {
        for (const ClipItem& item : track.clips) {
            if (tidy_hidden(item)) hidden.push_back(&item);
        }
    }
    if (hidden.empty()) return;
    out.push_back({{"kind", "hidden_clips"},
                   {"what", fmt::format("{} clips are at opacity 0 for their whole length: drafts nobody sees, still "
                                        "rendered and still on the timeline",
                                        hidden.size())},
                   {"clip_ids", tidy_ids(hidden)},
                   {"fix", "propose_edit remove_clips with these ids (a draft you still need: show it or delete it), "
                           "then remove_empty_tracks"}});
}

void tidy_parts_on_own_tracks(const types::Sequence& sequence, double rate, std::vector<nlohmann::json>& out) {
    struct Part {
        const ClipItem* clip;
        const types::Track* track;
    };
    std::map<std::int64_t, std::vector<Part>> by_start;
    for (const types::Track& track : sequence.tracks) {
        if (track.track_type != types::TrackType::Video) continue;
        for (const ClipItem& item : track.clips) {
            if (tidy_hidden(item)) continue;
            by_start[tidy_round(item.timeline_in().to_seconds() * rate)].push_back({&item, &track});
        }
    }
    for (const auto& [frame, parts] : by_start) {
        if (parts.size() < 3) continue;
        std::vector<const ClipItem*> clips;
        std::vector<const types::Track*> tracks;
        for (const Part& part : parts) {
            clips.push_back(part.clip);
            tracks.push_back(part.track);
        }
        out.push_back({{"kind", "parts_on_own_tracks"},
                       {"what", fmt::format("{} clips on {} tracks start together at {} s: the parts of one picture, a "
                                            "track each",
                                            parts.size(), names(tracks), tidy_two(static_cast<double>(frame) / rate))},
                       {"clip_ids", tidy_ids(clips)},
                       {"fix", "animate the parts inside ONE graphic (create_graphic, each part its own element moving "
                               "on its own), then propose_edit remove_clips with these ids and remove_empty_tracks"}});
    }
}

void tidy_replays(const types::Sequence& sequence, double rate, std::vector<nlohmann::json>& out) {
    const double half_frame = 0.5 / rate;
    for (const types::Track& track : sequence.tracks) {
        if (track.track_type != types::TrackType::Video) continue;
        std::vector<const ClipItem*> played;
        for (const ClipItem& item : track.clips) {
            const auto* media = item.get_if<types::clip::Clip>();
            if (media != nullptr && !media->reverse) played.push_back(&item);
        }
        std::stable_sort(played.begin(), played.end(), [](const ClipItem* a, const ClipItem* b) {
            return a->timeline_in().to_seconds() < b->timeline_in().to_seconds();
        });
        for (std::size_t i = 1; i < played.size(); ++i) {
            const auto& a = *played[i - 1]->get_if<types::clip::Clip>();
            const auto& b = *played[i]->get_if<types::clip::Clip>();
            if (a.media_ref != b.media_ref) continue;
            if (std::abs(b.timeline_in.to_seconds() - a.timeline_out.to_seconds()) > half_frame) continue;
            const double a_out = a.source_out.to_seconds();
            const double b_in = b.source_in.to_seconds();
            if (!(b_in < a_out - half_frame)) continue;
            out.push_back(
                {{"kind", "replays"},
                 {"what", fmt::format("at {} s on {} the picture goes back {} s: the clip there starts at {} s of it "
                                      "where the one before ended at {} s, so those seconds play twice",
                                      tidy_two(b.timeline_in.to_seconds()), track.name, tidy_two(a_out - b_in),
                                      tidy_two(b_in), tidy_two(a_out))},
                 {"clip_ids", nlohmann::json::array({b.id.to_string()})},
                 {"fix", "let the picture play on: remove_clips this clip and trim_clip the one before over its time, "
                         "or add it again with add_clip_from_media source_in_sec at the second the one before ended"}});
        }
    }
}

void tidy_black_gaps(const types::Sequence& sequence, double rate, std::optional<GapRange> range,
                     std::vector<nlohmann::json>& out) {
    std::vector<std::pair<double, double>> covered;
    for (const types::Track& track : sequence.tracks) {
        if (track.track_type != types::TrackType::Video || !track.is_visible) continue;
        for (const ClipItem& item : track.clips) {
            if (!tidy_hidden(item)) covered.emplace_back(item.timeline_in().to_seconds(), item.timeline_out().to_seconds());
        }
    }
    std::stable_sort(covered.begin(), covered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double cursor = 0;
    for (const auto& [start, end] : covered) {
        double gap_start = cursor;
        double gap_end = start;
        if (range) {
            gap_start = std::max(gap_start, range->first);
            gap_end = std::min(gap_end, range->second);
        }
        const std::int64_t frames = tidy_round((gap_end - gap_start) * rate);
        if (frames >= 1) {
            out.push_back({{"kind", "black_gap"},
                           {"what", fmt::format("{}-{} s ({} frames): no visible video clip, so the cut is black there",
                                                tidy_two(gap_start), tidy_two(gap_end), frames)},
                           {"fix", "trim_clip the clip before or move the clip after so they meet (close_gaps also "
                                   "pulls every later clip left)"}});
        }
        cursor = std::max(cursor, end);
    }
}

void tidy_empty_tracks(const types::Sequence& sequence, std::vector<nlohmann::json>& out) {
    const std::vector<const types::Track*> empty = empty_tracks(sequence);
    if (empty.empty()) return;
    out.push_back({{"kind", "empty_tracks"},
                   {"what", fmt::format("{} tracks hold no clip: {}", empty.size(), names(empty))},
                   {"fix", "remove_empty_tracks"}});
}

}  // namespace

std::vector<const types::Track*> empty_tracks(const types::Sequence& sequence) {
    std::vector<const types::Track*> out;
    for (const types::TrackType kind : {types::TrackType::Video, types::TrackType::Audio}) {
        bool first = true;
        for (const types::Track& track : sequence.tracks) {
            if (track.track_type != kind) continue;
            if (!first && track.clips.empty()) out.push_back(&track);
            first = false;
        }
    }
    return out;
}

std::string names(std::span<const types::Track* const> tracks) {
    if (tracks.empty()) return {};
    if (tracks.size() >= 5) return tracks.front()->name + "-" + tracks.back()->name;
    std::string out;
    for (const types::Track* track : tracks) {
        if (!out.empty()) out += ", ";
        out += track->name;
    }
    return out;
}

std::vector<nlohmann::json> issues_with_gap_range(const types::Sequence& sequence, std::optional<GapRange> gap_range) {
    // A sequence without a usable rate is measured at 30, as the timecodes are.
    const double rate = std::isfinite(sequence.fps) && sequence.fps > 0 ? sequence.fps : 30.0;
    std::vector<nlohmann::json> out;
    tidy_hidden_clips(sequence, out);
    tidy_parts_on_own_tracks(sequence, rate, out);
    tidy_replays(sequence, rate, out);
    tidy_black_gaps(sequence, rate, gap_range, out);
    tidy_empty_tracks(sequence, out);
    return out;
}

Result<std::vector<nlohmann::json>> export_issues(const types::Sequence& sequence,
                                                  const types::export_::ExportSettings& settings) {
    if (std::holds_alternative<types::export_::range::FullSequence>(settings.range)) {
        return issues_with_gap_range(sequence, std::nullopt);
    }
    const utils::frame_rate::Rational rate = utils::frame_rate::approximate_fps_to_rational(settings.fps);
    const bool burned_captions = settings.subtitles.mode == types::export_::CaptionExportMode::BurnIn;
    auto length = mlt_engine::sequence_duration_frames(sequence, rate.numerator, rate.denominator, burned_captions);
    if (!length) return std::unexpected(TavikError::internal(length.error().to_string()));
    auto frames = types::export_::resolve_export_frame_range(settings, *length, rate.numerator, rate.denominator);
    if (!frames) return std::unexpected(std::move(frames.error()));
    if (!*frames) return issues_with_gap_range(sequence, std::nullopt);
    const double seconds_per_frame = static_cast<double>(rate.denominator) / static_cast<double>(rate.numerator);
    const GapRange range{static_cast<double>((*frames)->start) * seconds_per_frame,
                         static_cast<double>((*frames)->end) * seconds_per_frame};
    return issues_with_gap_range(sequence, range);
}

}  // namespace tavik::commands::agent_tools::sequence_tidy
