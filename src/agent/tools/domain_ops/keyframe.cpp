#include "agent/tools/domain_ops/keyframe.hpp"

#include "agent/tools/domain_ops/effect.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "types/clip/media.hpp"
#include "types/clip/special.hpp"
#include "types/clip/text_clip.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/untagged.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::domain_ops::keyframe {

namespace {

TavikError keyframe_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

std::string keyframe_number(double value) { return json::display_float(value); }

std::string clip_missing(const utils::Uuid& clip_id) {
    return "clip " + clip_id.to_string() + " not found on the active sequence";
}

const types::clip::ClipItem* find_keyed_clip(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    for (const types::Track& track : sequence.tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            if (item.id() == clip_id) return &item;
        }
    }
    return nullptr;
}

// The transform of the two clip kinds that carry one to the agent.
const types::SpatialOps* keyed_spatial_of(const types::clip::ClipItem& item) {
    if (const auto* media = item.get_if<types::clip::Clip>()) return &media->spatial;
    if (const auto* matte = item.get_if<types::clip::ColorMatteClip>()) return &matte->spatial;
    return nullptr;
}

const types::AnimatableValue<double>* keyed_opacity_of(const types::clip::ClipItem& item) {
    if (const auto* media = item.get_if<types::clip::Clip>()) return &media->opacity;
    if (const auto* text = item.get_if<types::clip::TextClip>()) return &text->opacity;
    if (const auto* matte = item.get_if<types::clip::ColorMatteClip>()) return &matte->opacity;
    if (const auto* layer = item.get_if<types::clip::AdjustmentLayerClip>()) return &layer->opacity;
    return nullptr;
}

template <class T>
std::vector<double> keyed_animation_times(const std::optional<types::AnimatableValue<T>>& value) {
    std::vector<double> out;
    if (!value) return out;
    if (const auto* animated = std::get_if<types::Animated<T>>(&*value)) {
        for (const auto& key : animated->keyframes) out.push_back(key.time.to_seconds());
    }
    return out;
}

types::EasingType named_key_ease(NamedEase ease) {
    switch (ease) {
        case NamedEase::Linear:
            return types::easing::Linear{};
        case NamedEase::EaseIn:
            return types::easing::EaseIn{};
        case NamedEase::EaseOut:
            return types::easing::EaseOut{};
        case NamedEase::EaseInOut:
            return types::easing::EaseInOut{};
        case NamedEase::Hold:
            return types::easing::Hold{};
    }
    return types::easing::Linear{};
}

types::EasingType own_easing(const KeyEase& ease) {
    if (const auto* name = std::get_if<NamedEase>(&ease.form)) return named_key_ease(*name);
    const auto& b = std::get<BezierEase>(ease.form).bezier;
    return types::easing::BezierCurve{b[0], b[1], b[2], b[3]};
}

bool keys_horizontal(KeyframeProperty property) { return property == KeyframeProperty::PositionX; }

types::DimensionValue position_component(const types::Position& position, bool x) { return x ? position.x : position.y; }

// The other component of an animated position at clip-local `seconds`.
types::DimensionValue sampled_component(const std::vector<types::Keyframe<types::Position>>& old, double seconds,
                                        bool x) {
    if (old.empty()) return types::DimensionValue::percent(50);
    std::size_t later = 0;
    while (later < old.size() && !(old[later].time.to_seconds() > seconds)) ++later;
    if (later == 0) return position_component(old.front().value, x);
    if (later == old.size()) return position_component(old.back().value, x);
    const auto& a = old[later - 1];
    const auto& b = old[later];
    const types::DimensionValue from = position_component(a.value, x);
    const types::DimensionValue to = position_component(b.value, x);
    if (std::holds_alternative<types::easing::Hold>(a.easing) || from.unit != to.unit) return from;
    const double t0 = a.time.to_seconds();
    const double t1 = b.time.to_seconds();
    const double share = t1 > t0 ? (seconds - t0) / (t1 - t0) : 0;
    return {from.unit, from.value + (to.value - from.value) * share};
}

types::AnimatableValue<types::Position> animated_position(const std::optional<types::AnimatableValue<types::Position>>& old,
                                                          KeyframeProperty property, std::span<const KeyframeSpec> keys,
                                                          std::span<const types::EasingType> easings) {
    const bool x = keys_horizontal(property);
    const auto* old_static = old ? std::get_if<types::Static<types::Position>>(&*old) : nullptr;
    const auto* old_animated = old ? std::get_if<types::Animated<types::Position>>(&*old) : nullptr;
    const std::function<types::Position(const KeyframeSpec&)> map = [&](const KeyframeSpec& key) {
        types::DimensionValue other = types::DimensionValue::percent(50);
        if (old_static != nullptr) other = position_component(old_static->value, !x);
        if (old_animated != nullptr) other = sampled_component(old_animated->keyframes, key.at_sec, !x);
        const types::DimensionValue moved = types::DimensionValue::percent(key.value);
        return x ? types::Position{moved, other} : types::Position{other, moved};
    };
    auto keyframes = track<types::Position>(keys, easings, map);
    if (old_animated != nullptr) {
        // Where this component holds still, the other keeps its own timing.
        for (std::size_t i = 0; i + 1 < keyframes.size(); ++i) {
            if (keys[i].value != keys[i + 1].value) continue;
            for (const auto& previous : old_animated->keyframes) {
                if (std::abs(previous.time.to_seconds() - keys[i].at_sec) <= 1e-6) {
                    keyframes[i].easing = previous.easing;
                    break;
                }
            }
        }
    }
    return types::Animated<types::Position>{std::move(keyframes)};
}

}  // namespace

Result<void> validate_keyframes(std::span<const KeyframeSpec> keys, KeyframeProperty property) {
    if (keys.size() < 2) {
        const std::string_view instead =
            property == KeyframeProperty::Opacity ? "set_clip_opacity" : "set_clip_transform";
        return std::unexpected(keyframe_rejected(fmt::format(
            "an animation needs at least 2 keyframes, got {} \u2014 for one constant value use {}", keys.size(), instead)));
    }
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (!(keys[i].at_sec > keys[i - 1].at_sec)) {
            return std::unexpected(keyframe_rejected(fmt::format("keyframe times must be strictly increasing, got {} then {}",
                                                                 keyframe_number(keys[i - 1].at_sec), keyframe_number(keys[i].at_sec))));
        }
        // Keys are stored on the tick grid; two that round to one tick would
        // make a jump with a zero-length segment between them.
        if (!(executor::seconds_to_time(keys[i].at_sec) > executor::seconds_to_time(keys[i - 1].at_sec))) {
            return std::unexpected(keyframe_rejected(
                fmt::format("keyframe times {} and {} fall on the same instant \u2014 keys must be at least 1/300300 s apart",
                            keyframe_number(keys[i - 1].at_sec), keyframe_number(keys[i].at_sec))));
        }
    }
    for (const KeyframeSpec& key : keys) {
        if (property == KeyframeProperty::Scale && !(key.value > 0)) {
            return std::unexpected(
                keyframe_rejected("scale keyframe must be a positive percent, got " + keyframe_number(key.value)));
        }
        if (property == KeyframeProperty::Opacity && !(key.value >= 0 && key.value <= 1)) {
            return std::unexpected(keyframe_rejected("opacity keyframe must be 0.0..=1.0, got " + keyframe_number(key.value)));
        }
        if (key.ease) {
            if (const auto* curve = std::get_if<BezierEase>(&key.ease->form)) {
                const double x1 = curve->bezier[0];
                const double x2 = curve->bezier[2];
                if (!(x1 >= 0 && x1 <= 1) || !(x2 >= 0 && x2 <= 1)) {
                    return std::unexpected(keyframe_rejected(
                        fmt::format("bezier x1 and x2 are time and must be 0..1, got {} and {} \u2014 y1 and y2 may "
                                    "leave 0..1 for an overshoot",
                                    keyframe_number(x1), keyframe_number(x2))));
                }
            }
        }
    }
    return {};
}

std::vector<types::EasingType> smooth(std::span<const KeyframeSpec> keys) {
    const std::size_t n = keys.size();
    std::vector<double> tangent(n, 0.0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = keys[i].at_sec - keys[i - 1].at_sec;
        const double h1 = keys[i + 1].at_sec - keys[i].at_sec;
        const double d0 = (keys[i].value - keys[i - 1].value) / h0;
        const double d1 = (keys[i + 1].value - keys[i].value) / h1;
        if (!(d0 * d1 > 0)) continue;  // a peak, a dip or a flat side
        tangent[i] = 3 * (h0 + h1) / ((h1 + 2 * h0) / d1 + (h0 + 2 * h1) / d0);
    }
    std::vector<types::EasingType> out;
    out.reserve(n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double slope = (keys[i + 1].value - keys[i].value) / (keys[i + 1].at_sec - keys[i].at_sec);
        if (slope == 0) {
            out.emplace_back(types::easing::Linear{});
            continue;
        }
        out.emplace_back(
            types::easing::BezierCurve{1.0 / 3, tangent[i] / (3 * slope), 2.0 / 3, 1 - tangent[i + 1] / (3 * slope)});
    }
    if (n > 0) out.emplace_back(types::easing::Linear{});
    return out;
}

Result<void> validate_easings(std::span<const types::EasingType> easings) {
    for (const types::EasingType& easing : easings) {
        const auto* curve = std::get_if<types::easing::BezierCurve>(&easing);
        if (curve == nullptr) continue;
        if (!std::isfinite(curve->x1) || !std::isfinite(curve->y1) || !std::isfinite(curve->x2) ||
            !std::isfinite(curve->y2)) {
            return std::unexpected(keyframe_rejected(
                "the smooth curve through these keyframes is not finite \u2014 use smaller values or interpolation "
                "\"linear\""));
        }
    }
    return {};
}

std::vector<types::EasingType> key_easings(std::span<const KeyframeSpec> keys,
                                           std::optional<Interpolation> interpolation) {
    std::vector<types::EasingType> out;
    const auto every = [&](types::EasingType easing) { out.assign(keys.size(), easing); };
    if (!interpolation) {
        if (keys.size() > 2) {
            out = smooth(keys);
        } else {
            every(types::easing::Linear{});
        }
    } else {
        switch (*interpolation) {
            case Interpolation::Linear:
                every(types::easing::Linear{});
                break;
            case Interpolation::EaseIn:
                every(types::easing::EaseIn{});
                break;
            case Interpolation::EaseOut:
                every(types::easing::EaseOut{});
                break;
            case Interpolation::EaseInOut:
                every(types::easing::EaseInOut{});
                break;
            case Interpolation::Smooth:
                out = smooth(keys);
                break;
        }
    }
    for (std::size_t i = 0; i < keys.size() && i < out.size(); ++i) {
        if (keys[i].ease) out[i] = own_easing(*keys[i].ease);
    }
    return out;
}

Result<double> clip_duration_secs(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    const types::clip::ClipItem* clip = find_keyed_clip(sequence, clip_id);
    if (clip == nullptr) return std::unexpected(keyframe_rejected(clip_missing(clip_id)));
    return (clip->timeline_out() - clip->timeline_in()).to_seconds();
}

std::vector<double> keyed_times(const types::clip::ClipItem& clip, KeyframeProperty property) {
    if (property == KeyframeProperty::Opacity) {
        const auto* opacity = keyed_opacity_of(clip);
        return opacity == nullptr ? std::vector<double>{} : keyed_animation_times(std::optional{*opacity});
    }
    const types::SpatialOps* spatial = keyed_spatial_of(clip);
    if (spatial == nullptr) return {};
    switch (property) {
        case KeyframeProperty::PositionX:
        case KeyframeProperty::PositionY:
            return keyed_animation_times(spatial->position);
        case KeyframeProperty::Scale:
            return keyed_animation_times(spatial->scale);
        case KeyframeProperty::Rotation:
            return keyed_animation_times(spatial->rotation);
        case KeyframeProperty::Opacity:
            break;
    }
    return {};
}

std::size_t parts_on_schedule(const types::Sequence& sequence, const utils::Uuid& clip_id,
                              KeyframeProperty property, std::span<const KeyframeSpec> keys) {
    const types::clip::ClipItem* clip = find_keyed_clip(sequence, clip_id);
    if (clip == nullptr) return 0;
    const double start = clip->timeline_in().to_seconds();
    std::vector<double> wanted;
    wanted.reserve(keys.size());
    for (const KeyframeSpec& key : keys) wanted.push_back(start + key.at_sec);
    std::size_t count = 1;
    for (const types::Track& lane : sequence.tracks) {
        for (const types::clip::ClipItem& other : lane.clips) {
            if (other.id() == clip_id) continue;
            const std::vector<double> times = keyed_times(other, property);
            if (times.size() != wanted.size()) continue;
            const double offset = other.timeline_in().to_seconds();
            bool same = true;
            for (std::size_t i = 0; i < times.size() && same; ++i) {
                same = std::abs(times[i] + offset - wanted[i]) <= 0.001;
            }
            if (same) ++count;
        }
    }
    return count;
}

Result<edit::EditCommand> build_command(const types::Sequence& sequence, const utils::Uuid& clip_id,
                                        KeyframeProperty property, std::span<const KeyframeSpec> keys,
                                        std::span<const types::EasingType> easings) {
    if (property == KeyframeProperty::Opacity) {
        const std::function<double(const KeyframeSpec&)> as_given = [](const KeyframeSpec& key) { return key.value; };
        edit::SetClipOpacity command;
        command.clip_id = clip_id;
        command.value = types::Animated<double>{track<double>(keys, easings, as_given)};
        return edit::EditCommand{std::move(command)};
    }
    auto spatial = effect::clip_spatial(sequence, clip_id);
    if (!spatial) return std::unexpected(std::move(spatial.error()));
    switch (property) {
        case KeyframeProperty::Scale: {
            const std::function<types::Scale(const KeyframeSpec&)> both = [](const KeyframeSpec& key) {
                return types::Scale{types::DimensionValue::percent(key.value), types::DimensionValue::percent(key.value)};
            };
            spatial->scale = types::Animated<types::Scale>{track<types::Scale>(keys, easings, both)};
            break;
        }
        case KeyframeProperty::Rotation: {
            const std::function<double(const KeyframeSpec&)> as_given = [](const KeyframeSpec& key) {
                return key.value;
            };
            spatial->rotation = types::Animated<double>{track<double>(keys, easings, as_given)};
            break;
        }
        default:
            spatial->position = animated_position(spatial->position, property, keys, easings);
            break;
    }
    edit::SetClipSpatial command;
    command.clip_id = clip_id;
    command.spatial = std::move(*spatial);
    return edit::EditCommand{std::move(command)};
}

}  // namespace tavik::commands::agent_tools::domain_ops::keyframe

bool tavik::json::Codec<tavik::commands::agent_tools::domain_ops::keyframe::KeyEase>::read_form(
    std::size_t form, const nlohmann::json& whole, K& out) {
    using tavik::commands::agent_tools::domain_ops::keyframe::BezierEase;
    using tavik::commands::agent_tools::domain_ops::keyframe::NamedEase;
    if (form == 0) {
        // Only the plain string names an ease.
        if (!whole.is_string()) return false;
        auto name = json::from_value<NamedEase>(whole);
        if (!name) return false;
        out.form = *name;
        return true;
    }
    if (!whole.is_object()) return false;
    auto curve = json::from_value<BezierEase>(whole);
    if (!curve) return false;
    out.form = *curve;
    return true;
}

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::keyframe::BezierEase);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::keyframe::KeyEase);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::keyframe::KeyframeSpec);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::keyframe::SetClipKeyframesArgs);
