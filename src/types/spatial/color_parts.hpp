#pragma once
// The parts of a colour grade: colour wheels, vignette, creative look with
// its tints, RGB and hue/saturation curves, and the HSL secondary. They hold
// what they are given; ranges and neutral values belong to the renderer.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "types/animation.hpp"

namespace tavik::types {

// A hue, saturation and brightness shift; a missing brightness reads as 0.
struct ColorWheelValue {
    double hue = 0;
    double saturation = 0;
    double brightness = 0;
    friend bool operator==(const ColorWheelValue&, const ColorWheelValue&) = default;
};

struct Vignette {
    std::optional<AnimatableValue<double>> amount;
    std::optional<AnimatableValue<double>> midpoint;
    std::optional<AnimatableValue<double>> roundness;
    std::optional<AnimatableValue<double>> feather;
    friend bool operator==(const Vignette&, const Vignette&) = default;
};

struct LumetriTint {
    std::optional<AnimatableValue<double>> hue;
    std::optional<AnimatableValue<double>> saturation;
    friend bool operator==(const LumetriTint&, const LumetriTint&) = default;
};

struct Creative {
    std::optional<std::string> look;  // an empty name is present, not absent
    std::optional<AnimatableValue<double>> intensity;
    std::optional<AnimatableValue<double>> faded_film;
    std::optional<AnimatableValue<double>> sharpen;
    std::optional<AnimatableValue<double>> vibrance;
    std::optional<AnimatableValue<double>> saturation;
    std::optional<LumetriTint> shadow_tint;
    std::optional<LumetriTint> highlight_tint;
    friend bool operator==(const Creative&, const Creative&) = default;
};

struct CurvePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// Points as given: not sorted, clamped or deduplicated here.
struct Curve {
    std::vector<CurvePoint> points;
    friend bool operator==(const Curve&, const Curve&) = default;
};

struct RgbCurves {
    Curve master;
    Curve red;
    Curve green;
    Curve blue;
    friend bool operator==(const RgbCurves&, const RgbCurves&) = default;
};

struct HueSatCurves {
    Curve hue_vs_sat;
    Curve hue_vs_hue;
    Curve hue_vs_luma;
    Curve luma_vs_sat;
    Curve sat_vs_sat;
    friend bool operator==(const HueSatCurves&, const HueSatCurves&) = default;

    // Five flat neutral curves, each (0.0, 0.5) to (1.0, 0.5). Never used to
    // fill a record that is read.
    static HueSatCurves neutral();
};

struct HslRange {
    double center = 0;
    double range = 0;
    double feather = 0;
    friend bool operator==(const HslRange&, const HslRange&) = default;
};

struct HslSecondary {
    HslRange hue;
    HslRange saturation_range;
    HslRange luminance;
    double denoise = 0;
    double blur = 0;
    double hue_shift = 0;
    double saturation = 0;
    double lightness = 0;
    friend bool operator==(const HslSecondary&, const HslSecondary&) = default;
};

std::string to_debug_string(const ColorWheelValue& v);
std::string to_debug_string(const Vignette& v);
std::string to_debug_string(const LumetriTint& t);
std::string to_debug_string(const Creative& c);
std::string to_debug_string(const CurvePoint& p);
std::string to_debug_string(const Curve& c);
std::string to_debug_string(const RgbCurves& c);
std::string to_debug_string(const HueSatCurves& c);
std::string to_debug_string(const HslRange& r);
std::string to_debug_string(const HslSecondary& s);
std::ostream& operator<<(std::ostream& os, const ColorWheelValue& v);
std::ostream& operator<<(std::ostream& os, const Curve& c);
std::ostream& operator<<(std::ostream& os, const HslSecondary& s);

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::ColorWheelValue> : Record<types::ColorWheelValue, "ColorWheelValue"> {
    using C = types::ColorWheelValue;
    static constexpr auto fields = std::tuple{field<"hue">(&C::hue), field<"saturation">(&C::saturation),
                                              field<"brightness">(&C::brightness).with_default()};
};

// Exactly four parts in the array form (each may be null).
template <>
struct Codec<types::Vignette> : Record<types::Vignette, "Vignette"> {
    using V = types::Vignette;
    static constexpr auto fields = std::tuple{field<"amount">(&V::amount), field<"midpoint">(&V::midpoint),
                                              field<"roundness">(&V::roundness),
                                              field<"feather">(&V::feather)};
};

template <>
struct Codec<types::LumetriTint> : Record<types::LumetriTint, "LumetriTint"> {
    using L = types::LumetriTint;
    static constexpr auto fields =
        std::tuple{field<"hue">(&L::hue).with_default(), field<"saturation">(&L::saturation).with_default()};
};

template <>
struct Codec<types::Creative> : Record<types::Creative, "Creative"> {
    using C = types::Creative;
    static constexpr auto fields = std::tuple{
        field<"look">(&C::look).with_default(),
        field<"intensity">(&C::intensity).with_default(),
        field<"faded_film">(&C::faded_film).with_default(),
        field<"sharpen">(&C::sharpen).with_default(),
        field<"vibrance">(&C::vibrance).with_default(),
        field<"saturation">(&C::saturation).with_default(),
        field<"shadow_tint">(&C::shadow_tint).with_default(),
        field<"highlight_tint">(&C::highlight_tint).with_default(),
    };
};

template <>
struct Codec<types::CurvePoint> : Record<types::CurvePoint, "CurvePoint"> {
    static constexpr auto fields =
        std::tuple{field<"x">(&types::CurvePoint::x), field<"y">(&types::CurvePoint::y)};
};

template <>
struct Codec<types::Curve> : Record<types::Curve, "Curve"> {
    static constexpr auto fields = std::tuple{field<"points">(&types::Curve::points)};
};

template <>
struct Codec<types::RgbCurves> : Record<types::RgbCurves, "RgbCurves"> {
    using C = types::RgbCurves;
    static constexpr auto fields = std::tuple{field<"master">(&C::master), field<"red">(&C::red),
                                              field<"green">(&C::green), field<"blue">(&C::blue)};
};

template <>
struct Codec<types::HueSatCurves> : Record<types::HueSatCurves, "HueSatCurves"> {
    using C = types::HueSatCurves;
    static constexpr auto fields =
        std::tuple{field<"hue_vs_sat">(&C::hue_vs_sat),   field<"hue_vs_hue">(&C::hue_vs_hue),
                   field<"hue_vs_luma">(&C::hue_vs_luma), field<"luma_vs_sat">(&C::luma_vs_sat),
                   field<"sat_vs_sat">(&C::sat_vs_sat)};
};

template <>
struct Codec<types::HslRange> : Record<types::HslRange, "HslRange"> {
    using R = types::HslRange;
    static constexpr auto fields =
        std::tuple{field<"center">(&R::center), field<"range">(&R::range), field<"feather">(&R::feather)};
};

template <>
struct Codec<types::HslSecondary> : Record<types::HslSecondary, "HslSecondary"> {
    using S = types::HslSecondary;
    static constexpr auto fields = std::tuple{
        field<"hue">(&S::hue),           field<"saturation_range">(&S::saturation_range),
        field<"luminance">(&S::luminance), field<"denoise">(&S::denoise),
        field<"blur">(&S::blur),         field<"hue_shift">(&S::hue_shift),
        field<"saturation">(&S::saturation), field<"lightness">(&S::lightness),
    };
};

}  // namespace tavik::json

// Compiled once, in color_parts.cpp.
TAVIK_JSON_EXTERN(tavik::types::ColorWheelValue);
TAVIK_JSON_EXTERN(tavik::types::Vignette);
TAVIK_JSON_EXTERN(tavik::types::LumetriTint);
TAVIK_JSON_EXTERN(tavik::types::Creative);
TAVIK_JSON_EXTERN(tavik::types::CurvePoint);
TAVIK_JSON_EXTERN(tavik::types::Curve);
TAVIK_JSON_EXTERN(tavik::types::RgbCurves);
TAVIK_JSON_EXTERN(tavik::types::HueSatCurves);
TAVIK_JSON_EXTERN(tavik::types::HslRange);
TAVIK_JSON_EXTERN(tavik::types::HslSecondary);
