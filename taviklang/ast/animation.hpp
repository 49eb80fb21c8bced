#pragma once
// Fixed or keyframed values of the syntax tree: `AnimatableValue<T>` holds
// either a static T or a `KeyframeTrack<T>`; keys carry their time, value
// and easing. Lengths are `DimensionValue`s (pixels or percent).

#include <array>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "taviklang/ast/names.hpp"
#include "taviklang/ast/tagged.hpp"
#include "taviklang/ast/time.hpp"

namespace taviklang::ast {

struct EasingType {
    enum class Kind { Linear, EaseIn, EaseOut, EaseInOut, Hold, CubicBezier };
    Kind kind = Kind::Linear;
    // x1, y1, x2, y2 of a CubicBezier, as given; unused by the other kinds.
    std::array<double, 4> bezier{};

    static EasingType cubic_bezier(double x1, double y1, double x2, double y2) {
        return {Kind::CubicBezier, {x1, y1, x2, y2}};
    }
    friend bool operator==(const EasingType& a, const EasingType& b) {
        return a.kind == b.kind && (a.kind != Kind::CubicBezier || a.bezier == b.bezier);
    }
};

struct DimensionValue {
    enum class Unit { Px, Percent };
    Unit unit = Unit::Px;
    double value = 0;  // pixels, or the percentage as written (50 for half)

    static DimensionValue px(double v) { return {Unit::Px, v}; }
    static DimensionValue percent(double v) { return {Unit::Percent, v}; }
    friend bool operator==(const DimensionValue&, const DimensionValue&) = default;
};

struct Position {
    DimensionValue x;
    DimensionValue y;
    friend bool operator==(const Position&, const Position&) = default;
};

template <class T>
struct Keyframe {
    Duration time;
    T value{};
    EasingType easing;
    // Named per side; only JSON sets them, and they are left out of the
    // written JSON when absent.
    std::optional<EasingType> easing_in;
    std::optional<EasingType> easing_out;
    friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

// Keys in the order given: no sorting, duplicates and empty lists kept.
template <class T>
struct KeyframeTrack {
    std::vector<Keyframe<T>> keyframes;
    friend bool operator==(const KeyframeTrack&, const KeyframeTrack&) = default;
};

template <class T>
struct AnimatableValue {
    std::variant<T, KeyframeTrack<T>> value;  // Static, Animated

    static AnimatableValue fixed(T v) { return {std::variant<T, KeyframeTrack<T>>(std::in_place_index<0>, std::move(v))}; }
    static AnimatableValue animated(KeyframeTrack<T> track) {
        return {std::variant<T, KeyframeTrack<T>>(std::in_place_index<1>, std::move(track))};
    }
    bool is_static() const { return value.index() == 0; }
    const T* static_value() const { return std::get_if<0>(&value); }
    const KeyframeTrack<T>* track() const { return std::get_if<1>(&value); }

    friend bool operator==(const AnimatableValue&, const AnimatableValue&) = default;
};

template <>
struct EnumNames<EasingType::Kind> {
    static constexpr std::array<std::string_view, 6> json{"Linear",    "EaseIn", "EaseOut",
                                                          "EaseInOut", "Hold",   "CubicBezier"};
};
template <>
struct EnumNames<DimensionValue::Unit> {
    static constexpr std::array<std::string_view, 2> json{"Px", "Percent"};
};

}  // namespace taviklang::ast

// ---- JSON form ---------------------------------------------------------------

template <>
struct tavik::json::Codec<taviklang::ast::EasingType> {
    using T = taviklang::ast::EasingType;
    static bool read(detail::ValueReader& r, T& out);
    template <class W>
    static bool write(W& w, const T& v) {
        namespace tg = taviklang::ast::tagged;
        if (v.kind != T::Kind::CubicBezier) return tg::write_unit(w, taviklang::ast::name(v.kind));
        w.begin_object();
        if (!w.key("CubicBezier")) return false;
        w.begin_array();
        for (const double x : v.bezier) {
            if (!w.f64(x)) return false;
        }
        w.end_array();
        w.end_object();
        return true;
    }
};

template <>
struct tavik::json::Codec<taviklang::ast::DimensionValue> {
    using T = taviklang::ast::DimensionValue;
    static bool read(detail::ValueReader& r, T& out);
    template <class W>
    static bool write(W& w, const T& v) {
        return taviklang::ast::tagged::write_newtype(w, taviklang::ast::name(v.unit), v.value);
    }
};

template <>
struct tavik::json::Codec<taviklang::ast::Position>
    : tavik::json::Record<taviklang::ast::Position, "Position"> {
    using T = taviklang::ast::Position;
    static constexpr auto fields = std::tuple{field<"x">(&T::x), field<"y">(&T::y)};
};

template <class V>
struct tavik::json::Codec<taviklang::ast::Keyframe<V>>
    : tavik::json::Record<taviklang::ast::Keyframe<V>, "Keyframe"> {
    using T = taviklang::ast::Keyframe<V>;
    static constexpr auto fields = std::tuple{
        field<"time">(&T::time), field<"value">(&T::value), field<"easing">(&T::easing),
        field<"easing_in">(&T::easing_in).skip_if_absent(),
        field<"easing_out">(&T::easing_out).skip_if_absent()};
};

template <class V>
struct tavik::json::Codec<taviklang::ast::KeyframeTrack<V>>
    : tavik::json::Record<taviklang::ast::KeyframeTrack<V>, "KeyframeTrack"> {
    using T = taviklang::ast::KeyframeTrack<V>;
    static constexpr auto fields = std::tuple{field<"keyframes">(&T::keyframes)};
};

// Defined for the value types that have a JSON form: double, DimensionValue
// and the point lists of mask paths.
template <class V>
struct tavik::json::Codec<taviklang::ast::AnimatableValue<V>> {
    using T = taviklang::ast::AnimatableValue<V>;
    static bool read(detail::ValueReader& r, T& out);
    template <class W>
    static bool write(W& w, const T& v) {
        namespace tg = taviklang::ast::tagged;
        if (const V* s = v.static_value()) return tg::write_newtype(w, "Static", *s);
        return tg::write_newtype(w, "Animated", *v.track());
    }
};

// Compiled once, in animation.cpp.
TAVIK_JSON_EXTERN_FROM_VALUES(taviklang::ast::Position);
