#include "types/export/clip_snapshot.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "types/clip/item.hpp"
#include "utils/exact_fraction.hpp"

namespace tavik::types::export_ {

namespace {

using clip::AdjustmentLayerClip;
using clip::Clip;
using clip::ClipItem;
using Int128 = utils::exact_fraction::Int128;

constexpr std::string_view kGone = "Selected timeline video no longer exists";
constexpr std::string_view kNotSelectable = "Select an enabled clip on a visible video track";
constexpr std::string_view kBadBounds = "Clip has invalid timeline or source bounds";
constexpr std::string_view kMissingSource = "Clip source is missing from the project";
constexpr std::string_view kOffline = "Clip source is offline";
constexpr std::string_view kNoVideo = "Selected clip must contain video";
constexpr std::string_view kPastMedia = "Clip source bounds exceed the available media";
constexpr std::string_view kTransitions =
    "Clips with transitions or audio crossfades cannot yet be isolated exactly";
constexpr std::string_view kBlend = "This clip's blend mode depends on a lower video layer";
constexpr std::string_view kAdjustment =
    "An overlapping adjustment layer affects this clip; isolated rendering is not yet supported";
constexpr std::string_view kMissingLink = "Selected clip has a missing audio link";
constexpr std::string_view kLinkGone = "Linked audio no longer exists on an audio track";
constexpr std::string_view kLinkInconsistent = "Selected clip's audio link is inconsistent";
constexpr std::string_view kAnimatedPan = "Animated track pan cannot yet be rendered exactly";
constexpr std::string_view kVolumeAutomation =
    "Track volume automation combined with time remapping or clip gain animation cannot yet be "
    "rendered exactly";
constexpr std::string_view kBadOverrides = "Linked audio has invalid source overrides";
constexpr std::string_view kSpeedRamp = "Cropping linked audio with a speed ramp is not yet supported";
constexpr std::string_view kCropSound =
    "Cropping reversed, time-scaled animated, or processed linked audio cannot yet preserve its "
    "exact sound";
constexpr std::string_view kNoDuration = "Linked audio crop has no source duration";

std::unexpected<TavikError> refuse(std::string_view message) {
    return std::unexpected(unsupported(std::string(message)));
}

// Exact comparison by cross-multiplication; Time's own ordering goes
// through doubles.
int compare(const Time& a, const Time& b) {
    const Int128 l = static_cast<Int128>(a.num) * b.den;
    const Int128 r = static_cast<Int128>(b.num) * a.den;
    return l < r ? -1 : (l > r ? 1 : 0);
}
bool before(const Time& a, const Time& b) { return compare(a, b) < 0; }

// Clips that only touch do not overlap.
bool overlaps(const Time& a_in, const Time& a_out, const Time& b_in, const Time& b_out) {
    return before(a_in, b_out) && before(b_in, a_out);
}

bool well_formed(const Time& t) { return t.num >= 0 && t.den != 0; }

template <class T>
bool is_animated(const AnimatableValue<T>& v) {
    return std::holds_alternative<Animated<T>>(v);
}

std::optional<double> static_value(const AnimatableValue<double>& v) {
    if (const auto* s = std::get_if<Static<double>>(&v)) return s->value;
    return std::nullopt;
}

void shift_keyframes(AnimatableValue<double>& v, const Time& by) {
    if (auto* animated = std::get_if<Animated<double>>(&v)) {
        for (auto& keyframe : animated->keyframes) keyframe.time = keyframe.time - by;
    }
}

// An adjustment clip that changes the picture it covers.
bool adjustment_is_active(const AdjustmentLayerClip& adjustment) {
    const auto opacity = static_value(adjustment.opacity);
    if (opacity && *opacity == 0.0) return false;
    if (!(adjustment.color_ops == ColorOps{})) return true;
    for (const auto& effect : adjustment.effects) {
        if (effect.enabled) return true;
    }
    return false;
}

// A trim in source time through a static speed other than 1, on the
// 1/300300 s grid; none when it does not fit a time.
std::optional<Time> trim_through_speed(const Time& trim, double speed) {
    const double quanta = trim.to_seconds() * speed * kSourceTimeQuantum;
    const double rounded = std::round(quanta);
    // 2^63: the first value beyond the numerator's range.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(rounded) || rounded >= kLimit || rounded < -kLimit) return std::nullopt;
    return Time::from_rational(static_cast<std::int64_t>(rounded), kSourceTimeQuantum);
}

struct Origin {
    Time in;
    Time out;
};

// Step 9.2: the linked audio's source range cut to the chosen clip's span.
Result<void> crop_linked_audio(Clip& audio, const Origin& chosen) {
    if (audio.audio_source_in) audio.source_in = *audio.audio_source_in;
    if (audio.audio_source_out) audio.source_out = *audio.audio_source_out;
    audio.audio_source_in.reset();
    audio.audio_source_out.reset();
    if (!before(audio.source_in, audio.source_out)) return refuse(kBadOverrides);

    const bool has_head = before(audio.timeline_in, chosen.in);
    const bool has_tail = before(chosen.out, audio.timeline_out);
    if (!has_head && !has_tail) return {};
    Time head = has_head ? chosen.in - audio.timeline_in : Time{};
    Time tail = has_tail ? audio.timeline_out - chosen.out : Time{};

    const auto speed = static_value(audio.speed);
    if (!speed) return refuse(kSpeedRamp);
    bool processed = false;
    for (const auto& effect : audio.audio_effects) processed = processed || effect.enabled;
    if (!std::isfinite(*speed) || *speed <= 0 || audio.reverse || processed) {
        return refuse(kCropSound);
    }
    if (*speed != 1.0) {
        if (is_animated(audio.audio_volume)) return refuse(kCropSound);
        const auto head_source = trim_through_speed(head, *speed);
        const auto tail_source = trim_through_speed(tail, *speed);
        if (!head_source || !tail_source) return refuse(kCropSound);
        head = *head_source;
        tail = *tail_source;
    }
    audio.source_in = audio.source_in + head;
    audio.source_out = audio.source_out - tail;
    shift_keyframes(audio.audio_volume, head);
    if (has_head) audio.timeline_in = chosen.in;
    if (has_tail) audio.timeline_out = chosen.out;
    if (!before(audio.source_in, audio.source_out)) return refuse(kNoDuration);
    return {};
}

struct Found {
    std::size_t track = 0;
    std::size_t index = 0;
};

}  // namespace

TavikError unsupported(std::string message) { return TavikError::edit_rejected(std::move(message)); }

Result<void> validate_clip_source(const SequenceSnapshot& snapshot, const Clip& clip,
                                  bool require_video) {
    const auto optional_ok = [](const std::optional<Time>& t) { return !t || well_formed(*t); };
    if (!well_formed(clip.timeline_in) || !well_formed(clip.timeline_out) ||
        !well_formed(clip.source_in) || !well_formed(clip.source_out) ||
        !optional_ok(clip.audio_source_in) || !optional_ok(clip.audio_source_out) ||
        !before(clip.timeline_in, clip.timeline_out) || !before(clip.source_in, clip.source_out)) {
        return refuse(kBadBounds);
    }
    const MediaItem* item = nullptr;
    for (const MediaItem& candidate : snapshot.media_items) {
        if (candidate.id == clip.media_ref) {
            item = &candidate;
            break;
        }
    }
    if (item == nullptr) return refuse(kMissingSource);
    if (item->is_offline || item->file_path.empty()) return refuse(kOffline);
    const MediaInfo& info = item->media_info;
    if (require_video && (info.width == 0 || info.height == 0 || !(info.fps > 0))) {
        return refuse(kNoVideo);
    }
    if (!std::isfinite(info.duration)) return refuse(kPastMedia);
    // The media's length rounded up to the sequence's frame grid, plus a
    // millisecond of slack.
    const double f = snapshot.sequence.fps;
    const double limit = f > 0 ? std::ceil(f * info.duration - 0.000001) / f + 0.001
                               : info.duration + 0.001;
    if (clip.source_out.to_seconds() > limit ||
        (clip.audio_source_out && clip.audio_source_out->to_seconds() > limit)) {
        return refuse(kPastMedia);
    }
    if (clip.transition_in || clip.transition_out || clip.audio_crossfade_in ||
        clip.audio_crossfade_out) {
        return refuse(kTransitions);
    }
    return {};
}

Result<void> rebase_track_volume(AnimatableValue<double>& volume, const Clip& clip,
                                 const Time& origin) {
    if (!is_animated(volume)) return {};
    const auto speed = static_value(clip.speed);
    if (clip.reverse || !speed || *speed != 1.0 || is_animated(clip.audio_volume)) {
        return refuse(kVolumeAutomation);
    }
    shift_keyframes(volume, origin);
    return {};
}

Result<SequenceSnapshot> isolate_timeline_clip(SequenceSnapshot snapshot, const utils::Uuid& clip_id) {
    auto& tracks = snapshot.sequence.tracks;

    std::optional<Found> chosen_at;
    for (std::size_t t = 0; t < tracks.size() && !chosen_at; ++t) {
        for (std::size_t i = 0; i < tracks[t].clips.size(); ++i) {
            const Clip* c = tracks[t].clips[i].get_if<Clip>();
            if (c != nullptr && c->id == clip_id) {
                chosen_at = Found{t, i};
                break;
            }
        }
    }
    if (!chosen_at) return refuse(kGone);
    const std::size_t chosen_track = chosen_at->track;
    const Clip chosen = *tracks[chosen_track].clips[chosen_at->index].get_if<Clip>();
    if (tracks[chosen_track].track_type != TrackType::Video || !tracks[chosen_track].is_visible ||
        !chosen.is_enabled) {
        return refuse(kNotSelectable);
    }
    if (auto ok = validate_clip_source(snapshot, chosen, true); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    const Origin origin{chosen.timeline_in, chosen.timeline_out};
    const auto overlaps_chosen = [&](const ClipItem& item) {
        return overlaps(item.timeline_in(), item.timeline_out(), origin.in, origin.out);
    };
    const auto visible_video = [](const Track& track) {
        return track.track_type == TrackType::Video && track.is_visible;
    };

    if (chosen.blend_mode != clip::BlendMode::Normal) {
        for (std::size_t t = 0; t < chosen_track; ++t) {
            if (!visible_video(tracks[t])) continue;
            for (const ClipItem& item : tracks[t].clips) {
                const Clip* media = item.get_if<Clip>();
                if (overlaps_chosen(item) && (media == nullptr || media->is_enabled)) {
                    return refuse(kBlend);
                }
            }
        }
    }

    for (std::size_t t = chosen_track; t < tracks.size(); ++t) {
        if (!visible_video(tracks[t])) continue;
        for (const ClipItem& item : tracks[t].clips) {
            const auto* adjustment = item.get_if<AdjustmentLayerClip>();
            if (adjustment != nullptr && overlaps_chosen(item) && adjustment_is_active(*adjustment)) {
                return refuse(kAdjustment);
            }
        }
    }

    std::optional<Found> linked_at;
    if (chosen.is_linked) {
        if (!chosen.linked_clip_id) return refuse(kMissingLink);
        for (std::size_t t = 0; t < tracks.size() && !linked_at; ++t) {
            if (tracks[t].track_type != TrackType::Audio) continue;
            for (std::size_t i = 0; i < tracks[t].clips.size(); ++i) {
                const Clip* c = tracks[t].clips[i].get_if<Clip>();
                if (c != nullptr && c->id == *chosen.linked_clip_id) {
                    linked_at = Found{t, i};
                    break;
                }
            }
        }
        if (!linked_at) return refuse(kLinkGone);
        const Clip& linked = *tracks[linked_at->track].clips[linked_at->index].get_if<Clip>();
        if (!linked.is_linked || linked.linked_clip_id != chosen.id) return refuse(kLinkInconsistent);
        if (auto ok = validate_clip_source(snapshot, linked, false); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
    }

    bool any_solo = false;
    for (const Track& track : tracks) any_solo = any_solo || (track.track_type == TrackType::Audio && track.is_solo);
    if (any_solo) {
        for (Track& track : tracks) {
            if (track.track_type == TrackType::Audio && !track.is_solo) track.is_muted = true;
        }
    }

    // Keep the chosen clip and, when it plays with it, the linked audio.
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        std::vector<ClipItem> kept;
        for (std::size_t i = 0; i < tracks[t].clips.size(); ++i) {
            const bool is_chosen = t == chosen_track && i == chosen_at->index;
            bool is_linked = false;
            if (linked_at && t == linked_at->track && i == linked_at->index) {
                const Clip& linked = *tracks[t].clips[i].get_if<Clip>();
                is_linked = linked.is_enabled && overlaps_chosen(tracks[t].clips[i]);
            }
            if (is_chosen || is_linked) kept.push_back(std::move(tracks[t].clips[i]));
        }
        tracks[t].clips = std::move(kept);
    }

    for (std::size_t t = 0; t < tracks.size(); ++t) {
        Track& track = tracks[t];
        for (ClipItem& item : track.clips) {
            Clip& kept = *item.get_if<Clip>();
            if (!track.is_muted && !kept.audio_muted && track.automation_mode != AutomationMode::Off) {
                if (is_animated(track.pan)) return refuse(kAnimatedPan);
                const Time& rebase_origin = before(kept.timeline_in, origin.in) ? origin.in : kept.timeline_in;
                if (auto ok = rebase_track_volume(track.volume, kept, rebase_origin); !ok) {
                    return std::unexpected(std::move(ok.error()));
                }
            }
            if (t != chosen_track) {
                if (auto ok = crop_linked_audio(kept, origin); !ok) {
                    return std::unexpected(std::move(ok.error()));
                }
            }
            kept.timeline_in = kept.timeline_in - origin.in;
            kept.timeline_out = kept.timeline_out - origin.in;
        }
    }

    std::erase_if(tracks, [](const Track& track) { return track.clips.empty(); });
    snapshot.sequence.markers.clear();
    snapshot.sequence.caption_documents.clear();
    snapshot.sequence.active_caption_document_id.reset();
    snapshot.sequences.clear();
    snapshot.in_point_secs.reset();
    snapshot.out_point_secs.reset();
    return snapshot;
}

}  // namespace tavik::types::export_
