#pragma once
// The arguments of `set_clip_keyframes` and what its runner makes of them:
// the checks of the keys, the easing of every key (with a smooth monotone
// curve through the keys when asked), the clip's length, how many clips key
// the same property on the same times, and the edit command that carries
// the new animation. Nothing here changes the sequence.
//
// Key times are clip-local seconds; they become exact times at 300300 ticks
// per second, reduced (0.5 s is 1/2, 1/3 s is 1/3), as every time the
// agent's tools make (executor::seconds_to_time).

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/executor_args.hpp"
#include "base/error.hpp"
#include "edit/edit_command.hpp"
#include "types/animation.hpp"
#include "types/clip/item.hpp"
#include "types/sequence.hpp"
#include "types/spatial/transform.hpp"
#include "types/time.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::domain_ops::keyframe {

enum class KeyframeProperty { PositionX, PositionY, Scale, Rotation, Opacity };
enum class Interpolation { Linear, EaseIn, EaseOut, EaseInOut, Smooth };
enum class NamedEase { Linear, EaseIn, EaseOut, EaseInOut, Hold };

// {"bezier": [x1, y1, x2, y2]}; other keys of the object are ignored.
struct BezierEase {
    std::array<double, 4> bezier{};
    friend bool operator==(const BezierEase&, const BezierEase&) = default;
};

// A key's own easing: a named ease, else a bezier object.
struct KeyEase {
    std::variant<NamedEase, BezierEase> form = NamedEase::Linear;
    friend bool operator==(const KeyEase&, const KeyEase&) = default;
};

struct KeyframeSpec {
    double at_sec = 0;  // from the clip's start
    double value = 0;
    std::optional<KeyEase> ease;
    friend bool operator==(const KeyframeSpec&, const KeyframeSpec&) = default;
};

struct SetClipKeyframesArgs {
    std::string clip_id;
    KeyframeProperty property = KeyframeProperty::Opacity;
    std::vector<KeyframeSpec> keyframes;
    std::optional<Interpolation> interpolation;
    friend bool operator==(const SetClipKeyframesArgs&, const SetClipKeyframesArgs&) = default;
};

// AgentToolRejected: fewer than 2 keys (naming set_clip_opacity or
// set_clip_transform), times not strictly increasing (also once rounded to
// the stored tick grid), a scale not above 0,
// an opacity outside 0..1, a bezier whose x1 or x2 leaves 0..1.
Result<void> validate_keyframes(std::span<const KeyframeSpec> keys, KeyframeProperty property);

// One easing per key: the base from `interpolation` (smooth for more than 2
// keys when none is given, else linear), replaced by a key's own `ease`.
std::vector<types::EasingType> key_easings(std::span<const KeyframeSpec> keys,
                                           std::optional<Interpolation> interpolation);

// AgentToolRejected when a timing curve (the smooth one worked out from huge
// values) has a handle that is not finite; such a curve cannot be stored.
Result<void> validate_easings(std::span<const types::EasingType> easings);

// Monotone cubic (PCHIP) tangents turned into one timing curve per segment;
// a flat segment is linear and the last key is linear.
std::vector<types::EasingType> smooth(std::span<const KeyframeSpec> keys);

// The clip's timeline length in seconds, or AgentToolRejected "clip {} not
// found on the active sequence".
Result<double> clip_duration_secs(const types::Sequence& sequence, const utils::Uuid& clip_id);

// The clip-local times in seconds of the clip's keys for the property; empty
// for a property that is not animated and for items that cannot carry it
// (a transform on media clips and colour mattes; an opacity also on text
// clips and adjustment layers). Both position properties read the position.
std::vector<double> keyed_times(const types::clip::ClipItem& clip, KeyframeProperty property);

// 1 plus the number of other clips whose keys for the property sit on the
// same timeline times (within 1 ms) as the new keys of `clip_id`; 0 when the
// clip is not on the sequence.
std::size_t parts_on_schedule(const types::Sequence& sequence, const utils::Uuid& clip_id,
                              KeyframeProperty property, std::span<const KeyframeSpec> keys);

// SetClipOpacity with the keys as they are, or SetClipSpatial with the
// clip's transform (effect::clip_spatial, with its refusals) whose named part is animated by the keys (the other
// position component filled from what the clip had). Keys and easings are
// paired up to the shorter list.
Result<edit::EditCommand> build_command(const types::Sequence& sequence, const utils::Uuid& clip_id,
                                        KeyframeProperty property, std::span<const KeyframeSpec> keys,
                                        std::span<const types::EasingType> easings);

// Keyframes from keys and easings pairwise: the key's time, its value
// through `map`, the easing copied.
template <class T>
std::vector<types::Keyframe<T>> track(std::span<const KeyframeSpec> keys, std::span<const types::EasingType> easings,
                                      const std::function<T(const KeyframeSpec&)>& map) {
    std::vector<types::Keyframe<T>> out;
    const std::size_t count = keys.size() < easings.size() ? keys.size() : easings.size();
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back({executor::seconds_to_time(keys[i].at_sec), map(keys[i]), easings[i]});
    return out;
}

}  // namespace tavik::commands::agent_tools::domain_ops::keyframe

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::keyframe::KeyframeProperty>
    : tavik::json::Enum<tavik::commands::agent_tools::domain_ops::keyframe::KeyframeProperty, "KeyframeProperty"> {
    using P = tavik::commands::agent_tools::domain_ops::keyframe::KeyframeProperty;
    static constexpr auto variants = names<P>({{P::PositionX, "position_x"},
                                               {P::PositionY, "position_y"},
                                               {P::Scale, "scale"},
                                               {P::Rotation, "rotation"},
                                               {P::Opacity, "opacity"}});
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::keyframe::Interpolation>
    : tavik::json::Enum<tavik::commands::agent_tools::domain_ops::keyframe::Interpolation, "Interpolation"> {
    using I = tavik::commands::agent_tools::domain_ops::keyframe::Interpolation;
    static constexpr auto variants = names<I>({{I::Linear, "linear"},
                                               {I::EaseIn, "ease_in"},
                                               {I::EaseOut, "ease_out"},
                                               {I::EaseInOut, "ease_in_out"},
                                               {I::Smooth, "smooth"}});
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::keyframe::NamedEase>
    : tavik::json::Enum<tavik::commands::agent_tools::domain_ops::keyframe::NamedEase, "NamedEase"> {
    using E = tavik::commands::agent_tools::domain_ops::keyframe::NamedEase;
    static constexpr auto variants = names<E>({{E::Linear, "linear"},
                                               {E::EaseIn, "ease_in"},
                                               {E::EaseOut, "ease_out"},
                                               {E::EaseInOut, "ease_in_out"},
                                               {E::Hold, "hold"}});
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::keyframe::BezierEase>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::keyframe::BezierEase, "BezierEase"> {
    using B = tavik::commands::agent_tools::domain_ops::keyframe::BezierEase;
    static constexpr auto fields = std::tuple{field<"bezier">(&B::bezier)};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::keyframe::KeyEase>
    : tavik::json::Untagged<tavik::commands::agent_tools::domain_ops::keyframe::KeyEase, "KeyEase"> {
    using K = tavik::commands::agent_tools::domain_ops::keyframe::KeyEase;
    static constexpr std::size_t form_count = 2;
    static bool read_form(std::size_t form, const nlohmann::json& whole, K& out);

    template <class W>
    static bool write(W& w, const K& v) {
        using tavik::commands::agent_tools::domain_ops::keyframe::BezierEase;
        using tavik::commands::agent_tools::domain_ops::keyframe::NamedEase;
        if (const auto* named = std::get_if<NamedEase>(&v.form)) return Codec<NamedEase>::write(w, *named);
        return Codec<BezierEase>::write(w, std::get<BezierEase>(v.form));
    }
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::keyframe::KeyframeSpec>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::keyframe::KeyframeSpec, "KeyframeSpec"> {
    using S = tavik::commands::agent_tools::domain_ops::keyframe::KeyframeSpec;
    static constexpr auto fields = std::tuple{
        field<"at_sec">(&S::at_sec),
        field<"value">(&S::value),
        field<"ease">(&S::ease).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::keyframe::SetClipKeyframesArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::keyframe::SetClipKeyframesArgs,
                          "SetClipKeyframesArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::keyframe::SetClipKeyframesArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"property">(&A::property),
        field<"keyframes">(&A::keyframes),
        field<"interpolation">(&A::interpolation).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::keyframe::BezierEase);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::keyframe::KeyEase);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::keyframe::KeyframeSpec);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::keyframe::SetClipKeyframesArgs);
