#include "state/editor/property_ops.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>

#include "state/editor/clip_inverse.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/speed_ops.hpp"
#include "state/editor/speed_ramp_ops.hpp"
#include "state/editor/speed_source.hpp"

namespace tavik::state::editor {

namespace {

namespace edit = commands::edit;
using types::AnimatableValue;
using types::Time;
using types::clip::AdjustmentLayerClip;
using types::clip::Clip;
using types::clip::ClipItem;
using types::clip::ColorMatteClip;
using types::clip::TextClip;

template <class F>
AnimatableValue<double> map_values(const AnimatableValue<double>& value, F&& f) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&value)) return types::Static<double>{f(fixed->value)};
    types::Animated<double> out = std::get<types::Animated<double>>(value);
    for (auto& key : out.keyframes) key.value = f(key.value);
    return out;
}

// The first record of the listed kinds that the item is, through `member`;
// null when the item is of another kind.
template <class... Kinds, class Member>
auto member_of(ClipItem& item, Member member) {
    using Ptr = decltype(member(std::declval<Clip&>()));
    Ptr out = nullptr;
    const auto try_kind = [&]<class K>() {
        if (out != nullptr) return;
        if (auto* record = item.get_if<K>()) out = member(*record);
    };
    (try_kind.template operator()<Kinds>(), ...);
    return out;
}

std::expected<Found, TavikError> find(types::Sequence& sequence, const utils::Uuid& clip_id) {
    const auto at = find_clip(sequence, clip_id);
    if (!at) return rejected(clip_not_found(clip_id));
    auto& track = sequence.tracks[at->track];
    return Found{&track.clips[at->clip], &track};
}

// Finds the clip, locates the property with `locate` (null: the kind does
// not have it, refused with `refusal`), stores `value` and answers the
// command of kind `Kind` that puts the old value back.
template <class Kind, class Locate, class Value, class Inverse>
EditOutcome set_property(types::Sequence& sequence, const utils::Uuid& clip_id, Locate&& locate,
                         const char* refusal, Value value, Inverse&& make_inverse) {
    auto found = find(sequence, clip_id);
    if (!found) return std::unexpected(std::move(found.error()));
    auto* field = locate(*found->item);
    if (field == nullptr) return rejected(refusal);
    auto old = std::move(*field);
    *field = std::move(value);
    InverseList inverse;
    inverse.emplace_back(std::in_place_type<Kind>, make_inverse(std::move(old)));
    return inverse;
}

EditOutcome set_reverse(types::Sequence& sequence, const edit::SetClipReverse& c) {
    auto found = find(sequence, c.clip_id);
    if (!found) return std::unexpected(std::move(found.error()));
    auto* clip = found->item->get_if<Clip>();
    if (clip == nullptr) return rejected("Only media clips support reverse");
    const bool old = clip->reverse;
    // A ramp was planned for one direction; the timing repair after the
    // edit gives undo the clip with its ramp.
    if (old != c.reverse) clip->source_speed_points.reset();
    clip->reverse = c.reverse;
    InverseList inverse;
    inverse.emplace_back(edit::SetClipReverse{c.clip_id, old});
    return inverse;
}

// The linear gain a gain change starts from: the static volume or the first
// keyframe's (unity without keyframes).
double current_gain(const AnimatableValue<double>& volume) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&volume)) return fixed->value;
    const auto& keys = std::get<types::Animated<double>>(volume).keyframes;
    return keys.empty() ? 1.0 : keys.front().value;
}

EditOutcome set_audio_gain(types::Sequence& sequence, const edit::SetAudioGain& c) {
    auto found = find(sequence, c.clip_id);
    if (!found) return std::unexpected(std::move(found.error()));
    auto* clip = found->item->get_if<Clip>();
    if (clip == nullptr) return rejected("Only media clips have audio volume");
    const double gain = current_gain(clip->audio_volume);
    double target_db = 0;
    if (c.mode == "SetGainTo") {
        target_db = c.gain_db;
    } else if (c.mode == "AdjustGainBy") {
        target_db = c.gain_db + (gain > 0 ? 20 * std::log10(gain) : -HUGE_VAL);
    } else if (c.mode == "NormalizeMaxPeak") {
        return rejected("NormalizeMaxPeak must be resolved to SetGainTo via analyze_audio_peak before dispatch");
    } else {
        return rejected("Unknown audio gain mode: " + c.mode);
    }
    const double linear = std::min(std::pow(10.0, target_db / 20), kMaxClipVolume);
    AnimatableValue<double> old = std::move(clip->audio_volume);
    clip->audio_volume = types::Static<double>{linear};
    InverseList inverse;
    inverse.emplace_back(edit::SetClipVolume{c.clip_id, std::move(old)});
    return inverse;
}

// A static speed change keeps the source range: the clip lasts
// D * old / new, in whole frames (at least one).
Time retimed_length(const Time& length, double old_speed, double new_speed, double fps) {
    const Time exact = round_to_ticks(length.to_seconds() * old_speed / new_speed);
    if (!usable_fps(fps)) {
        // Without a frame grid the tick length stands, never empty.
        return exact.num > 0 ? exact : Time::from_rational(1, utils::exact_fraction::kTicksPerSecond);
    }
    return Time::from_frames(std::max<std::int64_t>(exact.to_frames(fps), 1), fps);
}

EditOutcome set_speed(types::Sequence& sequence, const edit::SetClipSpeed& c) {
    if (auto valid = validate_clip_speed(c.speed); !valid) return std::unexpected(std::move(valid.error()));
    auto found = find(sequence, c.clip_id);
    if (!found) return std::unexpected(std::move(found.error()));
    types::Track& track = *found->track;
    if (track.is_locked) return rejected("track_locked: Cannot retime a clip on a locked track");
    auto* clip = found->item->get_if<Clip>();
    if (clip == nullptr) return rejected("Only media clips have speed");

    const auto* new_static = std::get_if<types::Static<double>>(&c.speed);
    if (clip->source_speed_points && new_static != nullptr) {
        // A ramped clip keeps being a ramp: one flat segment over its source.
        const std::vector<types::Keyframe<double>> flat{
            {clip->source_in, new_static->value, types::easing::Linear{}},
            {clip->source_out, new_static->value, types::easing::Linear{}},
        };
        return apply_source_speed_points(sequence, c.clip_id, flat, c.ripple);
    }

    const Time length = clip->timeline_out - clip->timeline_in;
    const auto* old_static = std::get_if<types::Static<double>>(&clip->speed);
    const bool both_static = old_static != nullptr && new_static != nullptr;
    std::optional<Time> new_length;
    if (both_static) {
        new_length = retimed_length(length, old_static->value, new_static->value, sequence.fps);
        if (!c.ripple) {
            if (auto fits = validate_speed_placement(track.clips, *found->item, clip->timeline_in + *new_length);
                !fits) {
                return std::unexpected(std::move(fits.error()));
            }
        }
    } else if (!clip->freeze_frame) {
        Time source_start = clip->source_in;
        Time source_end = clip->source_out;
        if (track.track_type == types::TrackType::Audio) {
            source_start = clip->audio_source_in.value_or(source_start);
            source_end = clip->audio_source_out.value_or(source_end);
        }
        if (auto enough = validate_fixed_duration_speed(c.speed, length, source_start, source_end, sequence.fps);
            !enough) {
            return std::unexpected(std::move(enough.error()));
        }
    }

    InverseList undo;
    inverse::add(undo, edit::RemoveClips{{c.clip_id}, false});
    const ClipItem copy = *found->item;
    clip->speed = c.speed;
    clip->source_speed_points.reset();
    if (new_length) {
        const Time old_out = clip->timeline_out;
        clip->timeline_out = clip->timeline_in + *new_length;
        const Time new_out = clip->timeline_out;
        const Time delta = new_out - old_out;
        if (c.ripple && delta.num != 0) {
            undo.emplace_back(edit::RippleShift{track.id, new_out, Time{0, 1} - delta});
            for (auto& other : track.clips) {
                if (other.id() == c.clip_id || !(other.timeline_in() >= old_out)) continue;
                other.set_timeline_in(other.timeline_in() + delta);
                other.set_timeline_out(other.timeline_out() + delta);
            }
            sort_clips(track.clips);
        }
    }
    inverse::add(undo, edit::RestoreClips{{copy}});
    return undo;
}

}  // namespace

AnimatableValue<double> clamp_volume(const AnimatableValue<double>& value) {
    return map_values(value, [](double v) { return std::min(std::max(v, 0.0), kMaxClipVolume); });
}

AnimatableValue<double> normalize_opacity(const AnimatableValue<double>& value) {
    return map_values(value, [](double v) { return std::clamp(v > 1 ? v / 100 : v, 0.0, 1.0); });
}

EditOutcome dispatch_property(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<edit::SetClipSpeed>(&command)) return set_speed(sequence, *c);
    if (const auto* c = std::get_if<edit::SetClipSpeedRamp>(&command)) {
        return apply_source_speed_points(sequence, c->clip_id, c->source_points, true);
    }
    if (const auto* c = std::get_if<edit::SetClipReverse>(&command)) return set_reverse(sequence, *c);
    if (const auto* c = std::get_if<edit::SetAudioGain>(&command)) return set_audio_gain(sequence, *c);
    if (const auto* c = std::get_if<edit::SetClipOpacity>(&command)) {
        return set_property<edit::SetClipOpacity>(
            sequence, c->clip_id,
            [](ClipItem& item) {
                return member_of<Clip, TextClip, ColorMatteClip, AdjustmentLayerClip>(
                    item, [](auto& r) { return &r.opacity; });
            },
            "Caption clips do not support opacity", normalize_opacity(c->value),
            [&](AnimatableValue<double> old) { return edit::SetClipOpacity{c->clip_id, std::move(old)}; });
    }
    if (const auto* c = std::get_if<edit::SetClipVolume>(&command)) {
        return set_property<edit::SetClipVolume>(
            sequence, c->clip_id,
            [](ClipItem& item) { return member_of<Clip>(item, [](auto& r) { return &r.audio_volume; }); },
            "Only media clips have audio volume", clamp_volume(c->value),
            [&](AnimatableValue<double> old) { return edit::SetClipVolume{c->clip_id, std::move(old)}; });
    }
    if (const auto* c = std::get_if<edit::SetClipSpatial>(&command)) {
        return set_property<edit::SetClipSpatial>(
            sequence, c->clip_id,
            [](ClipItem& item) {
                return member_of<Clip, ColorMatteClip>(item, [](auto& r) { return &r.spatial; });
            },
            "This clip type does not support spatial transforms", c->spatial,
            [&](types::SpatialOps old) { return edit::SetClipSpatial{c->clip_id, std::move(old)}; });
    }
    if (const auto* c = std::get_if<edit::SetBlendMode>(&command)) {
        return set_property<edit::SetBlendMode>(
            sequence, c->clip_id,
            [](ClipItem& item) {
                return member_of<Clip, ColorMatteClip, AdjustmentLayerClip>(item,
                                                                             [](auto& r) { return &r.blend_mode; });
            },
            "Text/caption clips do not support blend modes", c->blend_mode,
            [&](types::clip::BlendMode old) { return edit::SetBlendMode{c->clip_id, old}; });
    }
    if (const auto* c = std::get_if<edit::SetClipEnabled>(&command)) {
        return set_property<edit::SetClipEnabled>(
            sequence, c->clip_id,
            [](ClipItem& item) { return member_of<Clip>(item, [](auto& r) { return &r.is_enabled; }); },
            "clip_enable_unsupported: Only media clips support enable/disable", c->enabled,
            [&](bool old) { return edit::SetClipEnabled{c->clip_id, old}; });
    }
    if (const auto* c = std::get_if<edit::SetClipLabel>(&command)) {
        return set_property<edit::SetClipLabel>(
            sequence, c->clip_id,
            [](ClipItem& item) {
                return member_of<Clip, ColorMatteClip, AdjustmentLayerClip>(item,
                                                                             [](auto& r) { return &r.label_color; });
            },
            "label_color_unsupported: Text/caption clips do not support label colors", c->label_color,
            [&](std::optional<std::string> old) { return edit::SetClipLabel{c->clip_id, std::move(old)}; });
    }
    if (const auto* c = std::get_if<edit::SetFreezeFrame>(&command)) {
        return set_property<edit::SetFreezeFrame>(
            sequence, c->clip_id,
            [](ClipItem& item) { return member_of<Clip>(item, [](auto& r) { return &r.freeze_frame; }); },
            "freeze_frame_unsupported: Only media clips support freeze frame", c->freeze_at,
            [&](std::optional<double> old) { return edit::SetFreezeFrame{c->clip_id, old}; });
    }
    return std::unexpected(TavikError::internal("unexpected command in dispatch_property"));
}

}  // namespace tavik::state::editor
