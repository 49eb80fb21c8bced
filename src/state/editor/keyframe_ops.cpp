#include "state/editor/keyframe_ops.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/property_ops.hpp"
#include "state/editor/speed_ops.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::state::editor {

namespace {

namespace ed = commands::edit;
using commands::sequence::KeyframeProp;
using commands::sequence::KeyframeValue;
using types::DimensionValue;
using types::Keyframe;
using types::Time;

using Refusal = std::expected<void, TavikError>;

// Keyframe times match by value; stored times are reduced, but a file may
// hold 2/4, which is still the keyframe at 1/2.
bool same_time(const Time& a, const Time& b) {
    if (a == b) return true;
    if (a.den == 0 || b.den == 0) return false;
    return Time::from_rational(a.num, a.den) == Time::from_rational(b.num, b.den);
}

std::string no_keyframe_at(const Time& t) { return "No keyframe at time " + json::display_float(t.to_seconds()); }

template <class T>
auto find_at(std::vector<Keyframe<T>>& keys, const Time& t) {
    return std::find_if(keys.begin(), keys.end(), [&](const Keyframe<T>& k) { return same_time(k.time, t); });
}

// Before the first keyframe that lies later in seconds, so a new keyframe
// follows those with an equal seconds value.
template <class T>
void insert_ordered(std::vector<Keyframe<T>>& keys, Keyframe<T> key) {
    const auto pos =
        std::find_if(keys.begin(), keys.end(), [&](const Keyframe<T>& k) { return k.time > key.time; });
    keys.insert(pos, std::move(key));
}

// What one kind of keyframe value needs from a mutation: the command's
// value checked for its kind, written into a keyframe value, and the value
// of a new keyframe.
struct FloatSlot {
    static constexpr const char* kWrongKind = "Expected float keyframe value";
    static bool accepts(const KeyframeValue& v) { return std::holds_alternative<double>(v); }
    static void write(double& into, const KeyframeValue& v) { into = std::get<double>(v); }
    static double fresh(const std::vector<Keyframe<double>>&, const Time&, const KeyframeValue& v) {
        return std::get<double>(v);
    }
};

// One component of a two-component value (position or scale); the other
// component travels with the keyframe.
template <class T, DimensionValue T::* Component, DimensionValue T::* Other>
struct ComponentSlot {
    static constexpr const char* kWrongKind = "Expected dimension keyframe value";
    DimensionValue empty_other;  // the other component of a key in an empty list

    static bool accepts(const KeyframeValue& v) { return std::holds_alternative<DimensionValue>(v); }
    static void write(T& into, const KeyframeValue& v) { into.*Component = std::get<DimensionValue>(v); }
    T fresh(const std::vector<Keyframe<T>>& keys, const Time& time, const KeyframeValue& v) const {
        T out{};
        out.*Other = empty_other;
        if (!keys.empty()) {
            // The last key not later than `time`, else the first one.
            const Keyframe<T>* from = &keys.front();
            for (const auto& k : keys) {
                if (k.time <= time) from = &k;
            }
            out.*Other = from->value.*Other;
        }
        write(out, v);
        return out;
    }
};

template <class T, class Slot>
Refusal apply_mutation(std::vector<Keyframe<T>>& keys, const KeyframeMutation& mutation, const Slot& slot) {
    if (const auto* add = std::get_if<keyframe_mutation::Add>(&mutation)) {
        if (!Slot::accepts(add->value)) return refuse(Slot::kWrongKind);
        if (auto it = find_at(keys, add->time); it != keys.end()) {
            Slot::write(it->value, add->value);
            it->easing = types::easing::Linear{};
            return {};
        }
        insert_ordered(keys, Keyframe<T>{add->time, slot.fresh(keys, add->time, add->value), types::easing::Linear{}});
        return {};
    }
    if (const auto* remove = std::get_if<keyframe_mutation::Remove>(&mutation)) {
        const auto it = find_at(keys, remove->time);
        if (it == keys.end()) return refuse(no_keyframe_at(remove->time));
        keys.erase(it);
        return {};
    }
    const auto& move = std::get<keyframe_mutation::Move>(mutation);
    const auto it = find_at(keys, move.old_time);
    if (it == keys.end()) return refuse(no_keyframe_at(move.old_time));
    if (move.new_value && !Slot::accepts(*move.new_value)) return refuse(Slot::kWrongKind);
    Keyframe<T> moved = std::move(*it);
    keys.erase(it);
    moved.time = move.new_time;
    if (move.new_value) Slot::write(moved.value, *move.new_value);
    if (auto at = find_at(keys, move.new_time); at != keys.end()) {
        *at = std::move(moved);
    } else {
        insert_ordered(keys, std::move(moved));
    }
    return {};
}

// The keyframes a property edit starts from: an animation's own list, or a
// static value as one linear key at clip time 0.
template <class T>
std::vector<Keyframe<T>> working_keys(const types::AnimatableValue<T>& value) {
    if (const auto* s = std::get_if<types::Static<T>>(&value)) {
        return {Keyframe<T>{Time{}, s->value, types::easing::Linear{}}};
    }
    return std::get<types::Animated<T>>(value).keyframes;
}

std::string_view prop_name(KeyframeProp property) {
    switch (property) {
        case KeyframeProp::Opacity: return "Opacity";
        case KeyframeProp::Volume: return "Volume";
        case KeyframeProp::Speed: return "Speed";
        case KeyframeProp::PositionX:
        case KeyframeProp::PositionY: return "Position";
        case KeyframeProp::ScaleWidth:
        case KeyframeProp::ScaleHeight: return "Scale";
        case KeyframeProp::Rotation: return "Rotation";
    }
    return "";
}

const types::Position kDefaultPosition{DimensionValue::percent(50), DimensionValue::percent(50)};
const types::Scale kDefaultScale{DimensionValue::percent(100), DimensionValue::percent(100)};

using PositionX = ComponentSlot<types::Position, &types::Position::x, &types::Position::y>;
using PositionY = ComponentSlot<types::Position, &types::Position::y, &types::Position::x>;
using ScaleWidth = ComponentSlot<types::Scale, &types::Scale::width, &types::Scale::height>;
using ScaleHeight = ComponentSlot<types::Scale, &types::Scale::height, &types::Scale::width>;

// A two-component property of the transform: the absent value becomes its
// default first.
template <class T, class Slot>
Refusal mutate_component(std::optional<types::AnimatableValue<T>>& value, const T& absent,
                         const KeyframeMutation& mutation, const Slot& slot) {
    auto keys = working_keys(value.value_or(types::Static<T>{absent}));
    if (auto done = apply_mutation(keys, mutation, slot); !done) return done;
    value = types::Animated<T>{std::move(keys)};
    return {};
}

Refusal mutate_spatial(types::SpatialOps& spatial, KeyframeProp property, const KeyframeMutation& mutation) {
    switch (property) {
        case KeyframeProp::PositionX:
            return mutate_component(spatial.position, kDefaultPosition, mutation, PositionX{kDefaultPosition.y});
        case KeyframeProp::PositionY:
            return mutate_component(spatial.position, kDefaultPosition, mutation, PositionY{kDefaultPosition.x});
        case KeyframeProp::ScaleWidth:
            return mutate_component(spatial.scale, kDefaultScale, mutation, ScaleWidth{kDefaultScale.height});
        case KeyframeProp::ScaleHeight:
            return mutate_component(spatial.scale, kDefaultScale, mutation, ScaleHeight{kDefaultScale.width});
        default: {  // Rotation
            auto keys = working_keys(spatial.rotation.value_or(types::Static<double>{0.0}));
            if (auto done = apply_f64_mutation(keys, mutation); !done) return done;
            spatial.rotation = types::Animated<double>{std::move(keys)};
            return {};
        }
    }
}

types::clip::Clip* media_clip(types::Sequence& sequence, const ClipPosition& at) {
    return sequence.tracks[at.track].clips[at.clip].get_if<types::clip::Clip>();
}

}  // namespace

Refusal apply_f64_mutation(std::vector<Keyframe<double>>& keyframes, const KeyframeMutation& mutation) {
    // Changes happen only after every check of the mutation has passed.
    return apply_mutation(keyframes, mutation, FloatSlot{});
}

EditOutcome run_keyframe_mutation(types::Sequence& sequence, const utils::Uuid& clip_id, KeyframeProp property,
                                  const KeyframeMutation& mutation) {
    const auto at = find_clip(sequence, clip_id);
    if (!at) return rejected(clip_not_found(clip_id));
    auto* clip = media_clip(sequence, *at);
    if (clip == nullptr) return rejected("Keyframe operations only supported on media clips");

    switch (property) {
        case KeyframeProp::Opacity: {
            auto keys = working_keys(clip->opacity);
            if (auto done = apply_f64_mutation(keys, mutation); !done) return std::unexpected(done.error());
            ed::SetClipOpacity inverse{clip_id, std::move(clip->opacity)};
            clip->opacity = normalize_opacity(types::Animated<double>{std::move(keys)});
            return one(std::move(inverse));
        }
        case KeyframeProp::Volume: {
            auto keys = working_keys(clip->audio_volume);
            if (auto done = apply_f64_mutation(keys, mutation); !done) return std::unexpected(done.error());
            ed::SetClipVolume inverse{clip_id, std::move(clip->audio_volume)};
            clip->audio_volume = types::Animated<double>{std::move(keys)};
            return one(std::move(inverse));
        }
        case KeyframeProp::Speed: {
            types::AnimatableValue<double> speed = clip->speed;
            auto done = apply_speed_keyframe_mutation(
                speed, [&](std::vector<Keyframe<double>>& keys) { return apply_f64_mutation(keys, mutation); });
            if (!done) return std::unexpected(std::move(done.error()));
            ed::SetClipSpeed inverse{clip_id, std::exchange(clip->speed, std::move(speed)), false};
            clip->source_speed_points.reset();
            return one(std::move(inverse));
        }
        default: {
            types::SpatialOps spatial = clip->spatial;
            if (auto done = mutate_spatial(spatial, property, mutation); !done) return std::unexpected(done.error());
            ed::SetClipSpatial inverse{clip_id, std::move(clip->spatial)};
            clip->spatial = std::move(spatial);
            return one(std::move(inverse));
        }
    }
}

EditOutcome set_keyframe_easing(types::Sequence& sequence, const ed::SetKeyframeEasing& command) {
    const auto at = find_clip(sequence, command.clip_id);
    if (!at) return rejected(clip_not_found(command.clip_id));
    auto* clip = media_clip(sequence, *at);
    if (clip == nullptr) return rejected("SetKeyframeEasing only supported on media clips");

    const std::string_view name = prop_name(command.property);
    const std::size_t index = command.keyframe_index.value;
    // Both components of a position or scale key share one easing; the
    // property only selects the list.
    const auto swap_in = [&](auto& value) -> std::expected<types::EasingType, TavikError> {
        auto keys = get_animated_keyframes_mut(value, name);
        if (!keys) return std::unexpected(std::move(keys.error()));
        return swap_easing(**keys, index, command.easing);
    };
    const auto swap_in_optional = [&](auto& value) -> std::expected<types::EasingType, TavikError> {
        if (!value) return std::unexpected(TavikError::edit_rejected(std::string(name) + " is not set"));
        return swap_in(*value);
    };

    std::expected<types::EasingType, TavikError> old;
    switch (command.property) {
        case KeyframeProp::Opacity: old = swap_in(clip->opacity); break;
        case KeyframeProp::Volume: old = swap_in(clip->audio_volume); break;
        case KeyframeProp::Speed:
            old = swap_in(clip->speed);
            if (old) clip->source_speed_points.reset();
            break;
        case KeyframeProp::PositionX:
        case KeyframeProp::PositionY: old = swap_in_optional(clip->spatial.position); break;
        case KeyframeProp::ScaleWidth:
        case KeyframeProp::ScaleHeight: old = swap_in_optional(clip->spatial.scale); break;
        case KeyframeProp::Rotation: old = swap_in_optional(clip->spatial.rotation); break;
    }
    if (!old) return std::unexpected(std::move(old.error()));
    return one(ed::SetKeyframeEasing{command.clip_id, command.property, command.keyframe_index, std::move(*old)});
}

}  // namespace tavik::state::editor
