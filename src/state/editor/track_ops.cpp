#include "state/editor/track_ops.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/ripple_insert.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/track_audio_ops.hpp"
#include "utils/text.hpp"

namespace tavik::state::editor {

namespace {

namespace ed = commands::edit;
using types::Time;
using types::Track;
using types::TrackType;

constexpr double kMaxVolume = 1.995;
// Tolerance of the test whether a video clip reaches into the gap.
constexpr double kGapEps = 0.000001;

struct KindInfo {
    char label;
    double height;
    std::string_view word;  // in "Cannot remove the last {} track"
};

// In TrackType order: video, audio, caption, subtitle.
constexpr std::array<KindInfo, 4> kKinds{{
    {'V', 60, "video"},
    {'A', 40, "audio"},
    {'C', 40, "caption"},
    {'S', 40, ""},
}};

const KindInfo& info(TrackType type) { return kKinds[static_cast<std::size_t>(type)]; }

std::size_t count_of(const types::Sequence& sequence, TrackType type) {
    return static_cast<std::size_t>(std::count_if(sequence.tracks.begin(), sequence.tracks.end(),
                                                  [type](const Track& t) { return t.track_type == type; }));
}

Track* track_by_id(types::Sequence& sequence, const utils::Uuid& id) {
    const auto at = find_track(sequence, id);
    return at ? &sequence.tracks[*at] : nullptr;
}

// Inserts at `index`, or appends when `index` is past the end.
void insert_track(types::Sequence& sequence, Track track, std::size_t index) {
    const auto at = std::min(index, sequence.tracks.size());
    sequence.tracks.insert(sequence.tracks.begin() + static_cast<std::ptrdiff_t>(at), std::move(track));
}

// A second track with an id already in the sequence would make every later
// lookup (and this command's own inverse) find the wrong one.
std::optional<std::unexpected<TavikError>> refuse_duplicate(const types::Sequence& sequence,
                                                            const utils::Uuid& id) {
    if (find_track(sequence, id)) return rejected("Track already exists: " + id.to_string());
    return std::nullopt;
}

EditOutcome add_track(types::Sequence& sequence, const ed::AddTrack& cmd) {
    const auto id = cmd.track_id.value_or(utils::Uuid::v4());
    if (auto refusal = refuse_duplicate(sequence, id)) return *refusal;
    const auto& kind = info(cmd.track_type);

    Track track;
    track.id = id;
    track.name = std::string(1, kind.label) + std::to_string(count_of(sequence, cmd.track_type) + 1);
    track.track_type = cmd.track_type;
    track.height = kind.height;
    // The remaining fields are a new lane's defaults (visible, unmuted,
    // unity volume, centred pan, automation off, sync lock unset).
    const auto index = cmd.index && cmd.index->value <= sequence.tracks.size() ? cmd.index->value
                                                                               : sequence.tracks.size();
    insert_track(sequence, std::move(track), index);
    renumber_tracks(sequence);
    return one(ed::RemoveTrack{id});
}

EditOutcome remove_track(types::Sequence& sequence, const ed::RemoveTrack& cmd) {
    const auto at = find_track(sequence, cmd.track_id);
    if (!at) return rejected(track_not_found(cmd.track_id));
    const auto& track = sequence.tracks[*at];
    if (track.track_type != TrackType::Subtitle && count_of(sequence, track.track_type) == 1) {
        return rejected("Cannot remove the last " + std::string(info(track.track_type).word) + " track");
    }
    if (!track.clips.empty()) return rejected("Cannot remove a track that contains clips");

    ed::RestoreTrack inverse{sequence.tracks[*at], ed::Index{*at}};
    sequence.tracks.erase(sequence.tracks.begin() + static_cast<std::ptrdiff_t>(*at));
    renumber_tracks(sequence);
    return one(std::move(inverse));
}

EditOutcome restore_track(types::Sequence& sequence, const ed::RestoreTrack& cmd) {
    const auto& track = *cmd.track;
    if (auto refusal = refuse_duplicate(sequence, track.id)) return *refusal;
    insert_track(sequence, track, cmd.index.value);
    renumber_tracks(sequence);
    return one(ed::RemoveTrack{track.id});
}

template <class Command, class Field>
EditOutcome set_flag(types::Sequence& sequence, const Command& cmd, bool Track::*member, Field Command::*field) {
    auto* track = track_by_id(sequence, cmd.track_id);
    if (track == nullptr) return rejected(track_not_found(cmd.track_id));
    Command inverse = cmd;
    inverse.*field = track->*member;
    track->*member = cmd.*field;
    return one(std::move(inverse));
}

EditOutcome set_height(types::Sequence& sequence, const ed::SetTrackHeight& cmd) {
    auto* track = track_by_id(sequence, cmd.track_id);
    if (track == nullptr) return rejected(track_not_found(cmd.track_id));
    EditCommand inverse = track->height_override
                              ? EditCommand{ed::SetTrackHeight{cmd.track_id, track->height}}
                              : EditCommand{ed::ResetTrackHeight{cmd.track_id}};
    track->height = cmd.height;
    track->height_override = cmd.height;
    return one(std::move(inverse));
}

EditOutcome reset_height(types::Sequence& sequence, const ed::ResetTrackHeight& cmd) {
    auto* track = track_by_id(sequence, cmd.track_id);
    if (track == nullptr) return rejected(track_not_found(cmd.track_id));
    InverseList inverse;
    if (track->height_override) inverse.push_back(ed::SetTrackHeight{cmd.track_id, *track->height_override});
    track->height_override.reset();
    return inverse;
}

EditOutcome set_color(types::Sequence& sequence, const ed::SetTrackColor& cmd) {
    auto* track = track_by_id(sequence, cmd.track_id);
    if (track == nullptr) return rejected(track_not_found(cmd.track_id));
    ed::SetTrackColor inverse{cmd.track_id, track->color};
    track->color = cmd.color;
    return one(std::move(inverse));
}

EditOutcome set_name(types::Sequence& sequence, const ed::SetTrackName& cmd) {
    auto* track = track_by_id(sequence, cmd.track_id);
    if (track == nullptr) return rejected(track_not_found(cmd.track_id));
    const auto name = utils::trim_unicode_space(cmd.name);
    if (name.empty()) return rejected("Track name cannot be empty");
    ed::SetTrackName inverse{cmd.track_id, track->name};
    track->name = std::string(name);
    return one(std::move(inverse));
}

// `secs` rounded to whole ticks; the exact `fallback` where the tick count
// would not fit.
Time ticks_or(double secs, const Time& fallback) {
    return track_audio_ops::time_from_secs(secs).value_or(fallback);
}

EditOutcome close_gaps(types::Sequence& sequence, const ed::CloseGaps& cmd) {
    auto* track = track_by_id(sequence, cmd.track_id);
    if (track == nullptr) return rejected(track_not_found(cmd.track_id));
    if (track->is_locked) return rejected("track_locked: Cannot close gaps on a locked track");
    if (track->clips.empty()) return InverseList{};
    if (cmd.time_range) {
        return apply_close_shared_gap(sequence, cmd.time_range->start, cmd.time_range->end, {cmd.track_id});
    }

    sort_clips(track->clips);
    InverseList moves;
    Time cursor{};
    for (auto& clip : track->clips) {
        const auto in = clip.timeline_in();
        const auto out = clip.timeline_out();
        if (in > cursor) {
            moves.push_back(ed::MoveClip{clip.id(), track->id, in});
            const double end_secs = cursor.to_seconds() + out.to_seconds() - in.to_seconds();
            clip.set_timeline_in(cursor);
            clip.set_timeline_out(ticks_or(end_secs, cursor + (out - in)));
        }
        cursor = clip.timeline_out();
    }
    std::reverse(moves.begin(), moves.end());
    return moves;
}

EditOutcome delete_empty_tracks(types::Sequence& sequence) {
    std::array<std::size_t, kKinds.size()> count{};
    std::array<std::size_t, kKinds.size()> marked{};
    for (const auto& track : sequence.tracks) ++count[static_cast<std::size_t>(track.track_type)];

    std::vector<std::size_t> doomed;
    for (std::size_t i = 0; i < sequence.tracks.size(); ++i) {
        const auto& track = sequence.tracks[i];
        if (!track.clips.empty()) continue;
        const auto k = static_cast<std::size_t>(track.track_type);
        // One video, audio and caption track always stays.
        if (track.track_type == TrackType::Subtitle || count[k] - marked[k] >= 2) {
            ++marked[k];
            doomed.push_back(i);
        }
    }

    InverseList inverse;
    for (const auto i : doomed) inverse.push_back(ed::RestoreTrack{sequence.tracks[i], ed::Index{i}});
    for (auto i = doomed.rbegin(); i != doomed.rend(); ++i) {
        sequence.tracks.erase(sequence.tracks.begin() + static_cast<std::ptrdiff_t>(*i));
    }
    if (!doomed.empty()) renumber_tracks(sequence);
    return inverse;
}

// For the commands whose only check is the short "Track not found".
Track* track_or_null(types::Sequence& sequence, const utils::Uuid& id) { return track_by_id(sequence, id); }

EditOutcome set_volume_curve(types::Sequence& sequence, const utils::Uuid& id,
                             types::AnimatableValue<double> volume) {
    auto* track = track_or_null(sequence, id);
    if (track == nullptr) return rejected("Track not found");
    ed::SetTrackVolumeAnimated inverse{id, std::move(track->volume)};
    track->volume = std::move(volume);
    return one(std::move(inverse));
}

EditOutcome set_pan_curve(types::Sequence& sequence, const utils::Uuid& id, types::AnimatableValue<double> pan) {
    auto* track = track_or_null(sequence, id);
    if (track == nullptr) return rejected("Track not found");
    ed::SetTrackPanAnimated inverse{id, std::move(track->pan)};
    track->pan = std::move(pan);
    return one(std::move(inverse));
}

// The inverse of a keyframe edit puts the whole previous curve back.
EditOutcome curve_inverse(const utils::Uuid& id, track_audio_ops::Curve curve,
                          track_audio_ops::PreviousCurve previous) {
    if (!previous) return std::unexpected(std::move(previous.error()));
    if (curve == track_audio_ops::Curve::Volume) return one(ed::SetTrackVolumeAnimated{id, std::move(*previous)});
    return one(ed::SetTrackPanAnimated{id, std::move(*previous)});
}

bool is_automatic_name(const std::string& name, char label) {
    return name.size() >= 2 && name[0] == label &&
           std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void renumber_tracks(types::Sequence& sequence) {
    std::array<std::size_t, kKinds.size()> seen{};
    for (auto& track : sequence.tracks) {
        const auto k = static_cast<std::size_t>(track.track_type);
        const auto number = ++seen[k];
        if (is_automatic_name(track.name, kKinds[k].label)) {
            track.name = std::string(1, kKinds[k].label) + std::to_string(number);
        }
    }
}

EditOutcome apply_close_shared_gap(types::Sequence& sequence, const Time& start, const Time& end,
                                   const std::vector<utils::Uuid>& track_ids) {
    const double s = start.to_seconds();
    if (end <= start) return InverseList{};

    const auto participants = ripple_participants(sequence.tracks, track_ids, start);
    const auto gap = end - start;
    auto shift = Time{} - gap;

    const bool video_reaches_gap = std::any_of(participants.begin(), participants.end(), [&](const auto& id) {
        const auto at = find_track(sequence, id);
        if (!at || sequence.tracks[*at].track_type != TrackType::Video) return false;
        const auto& clips = sequence.tracks[*at].clips;
        return std::any_of(clips.begin(), clips.end(),
                           [s](const auto& c) { return c.timeline_out().to_seconds() > s + kGapEps; });
    });
    const double fps = sequence.fps;
    if (video_reaches_gap && std::isfinite(fps) && fps > 0) {
        auto frames = gap.to_frames(fps);
        if (Time::from_frames(frames, fps) > gap) --frames;
        shift = Time{} - Time::from_frames(frames, fps);
    }

    if (shift.num == 0) return InverseList{};
    return ripple_tracks(sequence, participants, end, shift);
}

EditOutcome dispatch_track(types::Sequence& sequence, const EditCommand& command) {
    using track_audio_ops::Curve;
    if (const auto* c = std::get_if<ed::AddTrack>(&command)) return add_track(sequence, *c);
    if (const auto* c = std::get_if<ed::RemoveTrack>(&command)) return remove_track(sequence, *c);
    if (const auto* c = std::get_if<ed::RestoreTrack>(&command)) return restore_track(sequence, *c);
    if (const auto* c = std::get_if<ed::SetTrackMuted>(&command)) {
        return set_flag(sequence, *c, &Track::is_muted, &ed::SetTrackMuted::muted);
    }
    if (const auto* c = std::get_if<ed::SetTrackVisible>(&command)) {
        return set_flag(sequence, *c, &Track::is_visible, &ed::SetTrackVisible::visible);
    }
    if (const auto* c = std::get_if<ed::SetTrackLocked>(&command)) {
        return set_flag(sequence, *c, &Track::is_locked, &ed::SetTrackLocked::locked);
    }
    if (const auto* c = std::get_if<ed::SetTrackHeight>(&command)) return set_height(sequence, *c);
    if (const auto* c = std::get_if<ed::ResetTrackHeight>(&command)) return reset_height(sequence, *c);
    if (const auto* c = std::get_if<ed::SetTrackColor>(&command)) return set_color(sequence, *c);
    if (const auto* c = std::get_if<ed::SetTrackName>(&command)) return set_name(sequence, *c);
    if (const auto* c = std::get_if<ed::CloseGaps>(&command)) return close_gaps(sequence, *c);
    if (std::holds_alternative<ed::DeleteEmptyTracks>(command)) return delete_empty_tracks(sequence);
    if (const auto* c = std::get_if<ed::SetTrackSolo>(&command)) {
        auto* track = track_or_null(sequence, c->track_id);
        if (track == nullptr) return rejected("Track not found");
        ed::SetTrackSolo inverse{c->track_id, track->is_solo};
        track->is_solo = c->solo;
        return one(std::move(inverse));
    }
    if (const auto* c = std::get_if<ed::SetTrackAutomationMode>(&command)) {
        auto* track = track_or_null(sequence, c->track_id);
        if (track == nullptr) return rejected("Track not found");
        ed::SetTrackAutomationMode inverse{c->track_id, track->automation_mode};
        track->automation_mode = c->mode;
        return one(std::move(inverse));
    }
    if (const auto* c = std::get_if<ed::SetTrackVolume>(&command)) {
        return set_volume_curve(sequence, c->track_id, types::Static<double>{std::clamp(c->volume, 0.0, kMaxVolume)});
    }
    if (const auto* c = std::get_if<ed::SetTrackPan>(&command)) {
        return set_pan_curve(sequence, c->track_id, types::Static<double>{std::clamp(c->pan, -1.0, 1.0)});
    }
    if (const auto* c = std::get_if<ed::SetTrackVolumeAnimated>(&command)) {
        return set_volume_curve(sequence, c->track_id, c->volume);
    }
    if (const auto* c = std::get_if<ed::SetTrackPanAnimated>(&command)) {
        return set_pan_curve(sequence, c->track_id, c->pan);
    }
    if (const auto* c = std::get_if<ed::SetMasterVolume>(&command)) {
        ed::SetMasterVolume inverse{sequence.master_volume};
        sequence.master_volume = std::clamp(c->volume, 0.0, kMaxVolume);
        return one(std::move(inverse));
    }
    if (const auto* c = std::get_if<ed::AddTrackVolumeKeyframe>(&command)) {
        return curve_inverse(c->track_id, Curve::Volume,
                             track_audio_ops::upsert_kf(sequence.tracks, c->track_id, Curve::Volume,
                                                        c->time_secs, c->value));
    }
    if (const auto* c = std::get_if<ed::RemoveTrackVolumeKeyframe>(&command)) {
        return curve_inverse(c->track_id, Curve::Volume,
                             track_audio_ops::remove_nearest_kf(sequence.tracks, c->track_id, Curve::Volume,
                                                                c->time_secs));
    }
    if (const auto* c = std::get_if<ed::MoveTrackVolumeKeyframe>(&command)) {
        return curve_inverse(c->track_id, Curve::Volume,
                             track_audio_ops::move_kf(sequence.tracks, c->track_id, Curve::Volume,
                                                      c->from_time_secs, c->to_time_secs, c->value));
    }
    if (const auto* c = std::get_if<ed::AddTrackPanKeyframe>(&command)) {
        return curve_inverse(c->track_id, Curve::Pan,
                             track_audio_ops::upsert_kf(sequence.tracks, c->track_id, Curve::Pan, c->time_secs,
                                                        c->value));
    }
    if (const auto* c = std::get_if<ed::RemoveTrackPanKeyframe>(&command)) {
        return curve_inverse(c->track_id, Curve::Pan,
                             track_audio_ops::remove_nearest_kf(sequence.tracks, c->track_id, Curve::Pan,
                                                                c->time_secs));
    }
    if (const auto* c = std::get_if<ed::MoveTrackPanKeyframe>(&command)) {
        return curve_inverse(c->track_id, Curve::Pan,
                             track_audio_ops::move_kf(sequence.tracks, c->track_id, Curve::Pan,
                                                      c->from_time_secs, c->to_time_secs, c->value));
    }
    return std::unexpected(TavikError::internal("unexpected command in dispatch_track"));
}

}  // namespace tavik::state::editor
