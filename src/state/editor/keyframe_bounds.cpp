#include "state/editor/keyframe_bounds.hpp"

#include <algorithm>
#include <variant>

#include "state/editor/clip_lookup.hpp"
#include "utils/exact_fraction.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::state::editor::keyframe_bounds {

namespace {

using types::Time;
using types::clip::ClipItem;
namespace ef = utils::exact_fraction;
namespace edit = commands::edit;

bool same_value(const Time& a, const Time& b) {
    if (a.den == 0 || b.den == 0) return false;
    return static_cast<ef::Int128>(a.num) * b.den == static_cast<ef::Int128>(b.num) * a.den;
}

// Cuts one keyframe list at `bound`: everything at or after it collapses
// into one key at the bound carrying the old last key's value and easing.
// Keys are never moved or interpolated.
template <class T>
void cut_tail(std::vector<types::Keyframe<T>>& keys, const Time& bound) {
    const auto first = std::find_if(keys.begin(), keys.end(),
                                    [&](const types::Keyframe<T>& k) { return k.time >= bound; });
    if (first == keys.end()) return;
    if (first + 1 == keys.end() && same_value(first->time, bound)) return;
    types::Keyframe<T> last = keys.back();
    keys.erase(first, keys.end());
    last.time = bound;
    keys.push_back(std::move(last));
}

template <class T>
void cut(types::AnimatableValue<T>& value, const Time& bound) {
    if (auto* animated = std::get_if<types::Animated<T>>(&value)) cut_tail(animated->keyframes, bound);
}

template <class T>
void cut(std::optional<types::AnimatableValue<T>>& value, const Time& bound) {
    if (value) cut(*value, bound);
}

void spatial(types::SpatialOps& ops, const Time& bound) {
    cut(ops.position, bound);
    cut(ops.scale, bound);
    cut(ops.rotation, bound);
    cut(ops.anchor, bound);
    cut(ops.crop, bound);
}

void masks(std::vector<types::Mask>& list, const Time& bound) {
    for (auto& mask : list) {
        if (mask.path_keyframes) cut_tail(mask.path_keyframes->keyframes, bound);
    }
}

void tint(std::optional<types::LumetriTint>& value, const Time& bound) {
    if (!value) return;
    cut(value->hue, bound);
    cut(value->saturation, bound);
}

void color(types::ColorOps& ops, const Time& bound) {
    for (auto* field : {&ops.brightness, &ops.contrast, &ops.saturation, &ops.temperature, &ops.tint,
                        &ops.exposure, &ops.highlights, &ops.shadows, &ops.whites, &ops.blacks}) {
        cut(*field, bound);
    }
    if (ops.vignette) {
        cut(ops.vignette->amount, bound);
        cut(ops.vignette->midpoint, bound);
        cut(ops.vignette->roundness, bound);
        cut(ops.vignette->feather, bound);
    }
    if (ops.creative) {
        auto& c = *ops.creative;
        cut(c.intensity, bound);
        cut(c.faded_film, bound);
        cut(c.sharpen, bound);
        cut(c.vibrance, bound);
        cut(c.saturation, bound);
        tint(c.shadow_tint, bound);
        tint(c.highlight_tint, bound);
    }
    masks(ops.masks, bound);
}

void effects(std::vector<types::VideoEffect>& list, const Time& bound, double rate) {
    for (auto& effect : list) {
        Time window = bound;
        if (effect.range) {
            auto& range = *effect.range;
            if (bound < range.end) range.end = bound;
            if (range.end <= range.start) {
                // The range keeps at least its last frame.
                const std::int64_t f = bound.to_frames(rate);
                range.start = Time::from_frames(std::max<std::int64_t>(f - 1, 0), rate);
            }
            window = range.end - range.start;
        }
        for (auto& [name, value] : effect.animations) cut(value, window);
    }
}

// The shorter of the exact new length and the length in whole frames at
// the sequence's rate; the exact length when the frames cannot be counted.
Time bound_for(const ClipItem& clip, const Time& length, const utils::frame_rate::Rational& rate) {
    const Time in = clip.timeline_in();
    const Time out = clip.timeline_out();
    if (in.num < 0 || out.num < 0 || in.den == 0 || out.den == 0 || rate.numerator == 0) return length;
    const auto frames = [&](const Time& t) -> ef::Int128 {
        const ef::Int128 q = static_cast<ef::Int128>(t.den) * rate.denominator;
        return (static_cast<ef::Int128>(t.num) * rate.numerator + q / 2) / q;
    };
    const ef::Int128 f_in = frames(in);
    const ef::Int128 f_out = frames(out);
    const ef::Int128 limit = ef::Int128{1} << 32;
    if (f_in >= limit || f_out >= limit) return length;
    const ef::Int128 count = std::max<ef::Int128>(f_out - f_in, 0);
    Time whole{0, 1};
    if (count > 0) {
        const auto f = ef::nearest(count * rate.denominator, static_cast<ef::Uint128>(rate.numerator));
        whole = Time{f.num, f.den};
    }
    return whole < length ? whole : length;
}

void repair(ClipItem& item, const Time& bound, double rate) {
    if (auto* c = item.get_if<types::clip::Clip>()) {
        cut(c->audio_volume, bound);
        cut(c->speed, bound);
        cut(c->opacity, bound);
        spatial(c->spatial, bound);
        color(c->color_ops, bound);
        masks(c->masks, bound);
        effects(c->effects, bound, rate);
    } else if (auto* t = item.get_if<types::clip::TextClip>()) {
        cut(t->position, bound);
        cut(t->opacity, bound);
        cut(t->scale, bound);
        cut(t->rotation, bound);
        for (auto& layer : t->layers) {
            if (auto* shape = std::get_if<types::clip::ShapeLayer>(&layer)) {
                cut(shape->position, bound);
                cut(shape->opacity, bound);
                cut(shape->rotation, bound);
            } else if (auto* text = std::get_if<types::clip::TextLayer>(&layer)) {
                cut(text->position, bound);
                cut(text->scale, bound);
                cut(text->opacity, bound);
                cut(text->rotation, bound);
            }
        }
    } else if (auto* cap = item.get_if<types::clip::CaptionClip>()) {
        cut(cap->position, bound);
    } else if (auto* matte = item.get_if<types::clip::ColorMatteClip>()) {
        cut(matte->opacity, bound);
        spatial(matte->spatial, bound);
    } else if (auto* adj = item.get_if<types::clip::AdjustmentLayerClip>()) {
        cut(adj->opacity, bound);
        color(adj->color_ops, bound);
        effects(adj->effects, bound, rate);
    } else if (auto* nested = item.get_if<types::clip::NestedClip>()) {
        cut(nested->opacity, bound);
        spatial(nested->spatial, bound);
        color(nested->color_ops, bound);
        effects(nested->effects, bound, rate);
    }
}

bool restored_already(const InverseList& inverse, const utils::Uuid& id) {
    for (const auto& command : inverse) {
        const auto* restore = std::get_if<edit::RestoreClips>(&command);
        if (restore == nullptr) continue;
        for (const auto& clip : restore->clips) {
            if (clip.id() == id) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<types::clip::ClipItem> snapshot(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    const auto found = find_clip(sequence, clip_id);
    if (!found) return std::nullopt;
    return sequence.tracks[found->track].clips[found->clip];
}

void finish(types::Sequence& sequence, std::vector<types::clip::ClipItem> snapshot, InverseList& inverse) {
    const auto rate = utils::frame_rate::approximate_fps_to_rational(sequence.fps);
    const double rate_f = rate.denominator == 0 || rate.numerator == 0
                              ? 1.0
                              : static_cast<double>(rate.numerator) / rate.denominator;
    std::vector<ClipItem> kept;
    for (auto& old : snapshot) {
        const auto found = find_clip(sequence, old.id());
        if (!found) continue;
        ClipItem& now = sequence.tracks[found->track].clips[found->clip];
        const Time new_length = now.timeline_out() - now.timeline_in();
        const Time old_length = old.timeline_out() - old.timeline_in();
        const bool shorter = new_length < old_length;

        const auto* old_media = old.get_if<types::clip::Clip>();
        const auto* new_media = now.get_if<types::clip::Clip>();
        const bool ramp_cleared = old_media != nullptr && new_media != nullptr &&
                                  old_media->source_speed_points && !new_media->source_speed_points;
        if (!ramp_cleared && !shorter) continue;

        if (shorter) {
            repair(now, bound_for(now, new_length, rate), rate_f);
            for (auto& command : inverse) {
                const auto* trim = std::get_if<edit::RippleTrimClipStart>(&command);
                if (trim == nullptr || trim->clip_id != old.id()) continue;
                // Undo shifts the following clips back; the clip itself
                // comes back whole from the restore below.
                command = edit::RippleShift{old.track_id(), now.timeline_out(), Time{0, 1} - trim->delta};
            }
        }
        if (restored_already(inverse, old.id())) continue;
        kept.push_back(std::move(old));
    }
    if (kept.empty()) return;
    edit::RemoveClips remove{{}, false};
    for (const auto& clip : kept) remove.clip_ids.push_back(clip.id());
    inverse.emplace_back(std::move(remove));
    inverse.emplace_back(edit::RestoreClips{std::move(kept)});
}

}  // namespace tavik::state::editor::keyframe_bounds
