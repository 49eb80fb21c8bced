#pragma once
// Animated values: the easing of a keyframe segment, keyframes, keyframe
// tracks, and values that are either fixed or keyframed.
//
//   AnimatableValue<double> opacity = Static<double>{0.5};
//   AnimatableValue<double> fade = Animated<double>{{
//       {Time{0, 1}, 1.0, easing::EaseOut{}},
//       {Time{1, 1}, 0.0},
//   }};
//   json::to_text(opacity);   // {"type":"static","value":0.5}
//
// Lists keep the order they were built or read in; nothing here sorts,
// merges, checks or interpolates (the samplers do). Floats compare exactly:
// 0.0 equals -0.0, NaN equals nothing.
//
// Easings, float keyframes, path keyframes and animation maps also have a
// hashing form: json::hash_text (utils/json/hashing.hpp) feeds their compact
// text into BLAKE3 without building it.

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types/time.hpp"
#include "utils/json/json.hpp"

namespace tavik::json::detail {
class ValueReader;
}

namespace tavik::types {

// ---- easing ------------------------------------------------------------------

namespace easing {
struct Linear {
    friend bool operator==(const Linear&, const Linear&) = default;
};
struct EaseIn {
    friend bool operator==(const EaseIn&, const EaseIn&) = default;
};
struct EaseOut {
    friend bool operator==(const EaseOut&, const EaseOut&) = default;
};
struct EaseInOut {
    friend bool operator==(const EaseInOut&, const EaseInOut&) = default;
};
// A CSS cubic-bezier() timing curve; values outside 0..1 are kept as given.
struct BezierCurve {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    friend bool operator==(const BezierCurve&, const BezierCurve&) = default;
};
// Keeps the starting value until the next keyframe.
struct Hold {
    friend bool operator==(const Hold&, const Hold&) = default;
};
}  // namespace easing

// How a value travels from its keyframe to the next; the default is Linear.
using EasingType = std::variant<easing::Linear, easing::EaseIn, easing::EaseOut,
                                easing::EaseInOut, easing::BezierCurve, easing::Hold>;

// ---- keyframes ---------------------------------------------------------------

template <class T>
struct Keyframe {
    Time time;  // as read: 2/4 stays 2/4 and differs from 1/2
    T value{};
    EasingType easing;
    friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

template <class T>
struct KeyframeTrack {
    std::vector<Keyframe<T>> keyframes;
    friend bool operator==(const KeyframeTrack&, const KeyframeTrack&) = default;
};

// ---- animatable values -----------------------------------------------------

template <class T>
struct Static {
    T value{};
    friend bool operator==(const Static&, const Static&) = default;
};

template <class T>
struct Animated {
    std::vector<Keyframe<T>> keyframes;  // may be empty
    friend bool operator==(const Animated&, const Animated&) = default;
};

// A value that holds throughout or follows keyframes. Read leniently: a bare
// component (as older files stored it) reads as Static.
template <class T>
using AnimatableValue = std::variant<Static<T>, Animated<T>>;

// A video effect's animated parameters by name. Ordered by name, so the text
// and the hash of a map depend on its entries alone, never on the order in
// which they were inserted.
using AnimationMap = std::map<std::string, AnimatableValue<double>>;

// ---- debug text --------------------------------------------------------------

// "0.5", "1.0", "-0.0", "NaN", "inf".
std::string to_debug_string(double v);
// The text in double quotes, as stored (no escaping).
std::string to_debug_string(const std::string& text);
// "Linear", "BezierCurve { x1: 0.42, y1: 0.0, x2: 0.58, y2: 1.0 }".
std::string to_debug_string(const EasingType& e);

template <class T>
std::string to_debug_string(const std::optional<T>& v) {
    return v ? "Some(" + to_debug_string(*v) + ")" : "None";
}

template <class T>
std::string to_debug_string(const std::vector<T>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += to_debug_string(list[i]);
    }
    return out + "]";
}

template <class T>
std::string to_debug_string(const Keyframe<T>& k) {
    return "Keyframe { time: " + to_debug_string(k.time) + ", value: " + to_debug_string(k.value) +
           ", easing: " + to_debug_string(k.easing) + " }";
}

template <class T>
std::string to_debug_string(const KeyframeTrack<T>& t) {
    return "KeyframeTrack { keyframes: " + to_debug_string(t.keyframes) + " }";
}

template <class T>
std::string to_debug_string(const AnimatableValue<T>& v) {
    if (const auto* s = std::get_if<Static<T>>(&v)) {
        return "Static { value: " + to_debug_string(s->value) + " }";
    }
    return "Animated { keyframes: " + to_debug_string(std::get<Animated<T>>(v).keyframes) + " }";
}

// {"name": Static { value: 1.0 }, …}
std::string to_debug_string(const AnimationMap& m);

std::ostream& operator<<(std::ostream& os, const EasingType& e);
template <class T>
std::ostream& operator<<(std::ostream& os, const Keyframe<T>& k) {
    return os << to_debug_string(k);
}
template <class T>
std::ostream& operator<<(std::ostream& os, const AnimatableValue<T>& v) {
    return os << to_debug_string(v);
}

}  // namespace tavik::types

// ---- JSON forms ----------------------------------------------------------------

namespace tavik::json {

template <>
struct Codec<types::easing::Linear> : Record<types::easing::Linear, "variant EasingType::Linear"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<types::easing::EaseIn> : Record<types::easing::EaseIn, "variant EasingType::EaseIn"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<types::easing::EaseOut> : Record<types::easing::EaseOut, "variant EasingType::EaseOut"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<types::easing::EaseInOut>
    : Record<types::easing::EaseInOut, "variant EasingType::EaseInOut"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<types::easing::Hold> : Record<types::easing::Hold, "variant EasingType::Hold"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<types::easing::BezierCurve>
    : Record<types::easing::BezierCurve, "variant EasingType::BezierCurve"> {
    using C = types::easing::BezierCurve;
    static constexpr auto fields = std::tuple{field<"x1">(&C::x1), field<"y1">(&C::y1),
                                              field<"x2">(&C::x2), field<"y2">(&C::y2)};
};

// {"kind":"easeIn"}; {"kind":"bezierCurve","x1":…,"y1":…,"x2":…,"y2":…}.
template <>
struct Codec<types::EasingType> : TaggedEnum<types::EasingType, "EasingType", "kind"> {
    static constexpr auto tags = std::array<std::string_view, 6>{
        "linear", "easeIn", "easeOut", "easeInOut", "bezierCurve", "hold"};
};

// {"time":…,"value":…,"easing":…}, or [time, value] / [time, value, easing];
// a missing easing reads as Linear.
template <class T>
struct Codec<types::Keyframe<T>> : Record<types::Keyframe<T>, "Keyframe"> {
    using K = types::Keyframe<T>;
    static constexpr auto fields = std::tuple{
        field<"time">(&K::time),
        field<"value">(&K::value),
        field<"easing">(&K::easing).with_default(),  // keyframes start Linear
    };
};

template <class T>
struct Codec<types::KeyframeTrack<T>> : Record<types::KeyframeTrack<T>, "KeyframeTrack"> {
    static constexpr auto fields = std::tuple{field<"keyframes">(&types::KeyframeTrack<T>::keyframes)};
};

// Written {"type":"static","value":…} or {"type":"animated","keyframes":[…]}.
// Read leniently, the same from every source: the whole value is taken as a
// tree first (the last of repeated keys counts, inside keyframes too), then a
// string "type" picks the variant; anything else reads as a bare component.
// Reading is defined in types/animation_read.hpp for the components in use.
template <class T>
struct Codec<types::AnimatableValue<T>> {
    static bool read(detail::TextReader& r, types::AnimatableValue<T>& out);
    static bool read(detail::ValueReader& r, types::AnimatableValue<T>& out);

    template <class W>
    static bool write(W& w, const types::AnimatableValue<T>& v) {
        w.begin_object();
        if (!w.key("type")) return false;
        if (const auto* s = std::get_if<types::Static<T>>(&v)) {
            if (!w.string("static") || !w.key("value") || !Codec<T>::write(w, s->value)) return false;
        } else {
            const auto& keyframes = std::get<types::Animated<T>>(v).keyframes;
            if (!w.string("animated") || !w.key("keyframes") ||
                !Codec<std::vector<types::Keyframe<T>>>::write(w, keyframes)) {
                return false;
            }
        }
        w.end_object();
        return true;
    }
};

}  // namespace tavik::json

// Compiled once, in animation.cpp.
TAVIK_JSON_EXTERN(tavik::types::easing::Linear);
TAVIK_JSON_EXTERN(tavik::types::easing::EaseIn);
TAVIK_JSON_EXTERN(tavik::types::easing::EaseOut);
TAVIK_JSON_EXTERN(tavik::types::easing::EaseInOut);
TAVIK_JSON_EXTERN(tavik::types::easing::Hold);
TAVIK_JSON_EXTERN(tavik::types::easing::BezierCurve);
TAVIK_JSON_EXTERN(tavik::types::EasingType);
