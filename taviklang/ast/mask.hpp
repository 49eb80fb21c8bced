#pragma once
// Masks of a clip or of a colour grade, and the blend mode of a clip.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/names.hpp"
#include "taviklang/ast/time.hpp"

namespace taviklang::ast {

enum class MaskMode { Add, Subtract, Intersect, Lighten, Darken, Difference };
enum class FeatherMode { Inner, Outer, Both };

enum class BlendMode {
    Normal, Darken, Multiply, ColorBurn, LinearBurn, Lighten, Screen, ColorDodge,
    Add, Overlay, SoftLight, HardLight, VividLight, LinearLight, PinLight, HardMix,
    Difference, Exclusion, Subtract, Divide, Hue, Saturation, Color, Luminosity,
};

template <>
struct EnumNames<MaskMode> {
    static constexpr std::array<std::string_view, 6> json{"Add",     "Subtract", "Intersect",
                                                          "Lighten", "Darken",   "Difference"};
    static constexpr std::array<std::string_view, 6> text{"add",     "subtract", "intersect",
                                                          "lighten", "darken",   "difference"};
};
template <>
struct EnumNames<FeatherMode> {
    static constexpr std::array<std::string_view, 3> json{"Inner", "Outer", "Both"};
    static constexpr std::array<std::string_view, 3> text{"inner", "outer", "both"};
};
template <>
struct EnumNames<BlendMode> {
    static constexpr std::array<std::string_view, 24> json{
        "Normal",     "Darken",     "Multiply",   "ColorBurn",   "LinearBurn", "Lighten",
        "Screen",     "ColorDodge", "Add",        "Overlay",     "SoftLight",  "HardLight",
        "VividLight", "LinearLight", "PinLight",  "HardMix",     "Difference", "Exclusion",
        "Subtract",   "Divide",     "Hue",        "Saturation",  "Color",      "Luminosity"};
    static constexpr std::array<std::string_view, 24> text{
        "normal",      "darken",      "multiply",  "color_burn",   "linear_burn", "lighten",
        "screen",      "color_dodge", "add",       "overlay",      "soft_light",  "hard_light",
        "vivid_light", "linear_light", "pin_light", "hard_mix",    "difference",  "exclusion",
        "subtract",    "divide",      "hue",       "saturation",   "color",       "luminosity"};
};

struct MaskPathPoint {
    Position position;
    std::optional<Position> handle_in;   // Bézier handle of the arriving segment
    std::optional<Position> handle_out;  // Bézier handle of the leaving segment
    friend bool operator==(const MaskPathPoint&, const MaskPathPoint&) = default;
};

// Ellipse, Rectangle, Path (the points, in order) or Source (an asset name).
struct MaskShape {
    struct Ellipse {
        friend bool operator==(const Ellipse&, const Ellipse&) = default;
    };
    struct Rectangle {
        friend bool operator==(const Rectangle&, const Rectangle&) = default;
    };
    using Path = std::vector<MaskPathPoint>;
    struct Source {
        std::string asset;
        friend bool operator==(const Source&, const Source&) = default;
    };
    std::variant<Ellipse, Rectangle, Path, Source> value;
    friend bool operator==(const MaskShape&, const MaskShape&) = default;
};

struct MaskNode {
    MaskShape shape;
    std::optional<AnimatableValue<DimensionValue>> x;
    std::optional<AnimatableValue<DimensionValue>> y;
    std::optional<AnimatableValue<DimensionValue>> width;
    std::optional<AnimatableValue<DimensionValue>> height;
    std::optional<AnimatableValue<double>> feather;
    std::optional<bool> invert;
    std::optional<FeatherMode> feather_mode;
    std::optional<MaskMode> mode;
    std::optional<AnimatableValue<double>> opacity;
    std::optional<AnimatableValue<double>> expansion;
    std::optional<AnimatableValue<double>> rotation;
    std::optional<KeyframeTrack<std::vector<MaskPathPoint>>> path_keyframes;
    std::optional<Span> span;

    // Every field, except that spans count only by their presence: where a
    // mask stands in the text does not make it another mask.
    friend bool operator==(const MaskNode& a, const MaskNode& b);
};

}  // namespace taviklang::ast

template <>
struct tavik::json::Codec<taviklang::ast::MaskPathPoint>
    : tavik::json::Record<taviklang::ast::MaskPathPoint, "MaskPathPoint"> {
    using T = taviklang::ast::MaskPathPoint;
    static constexpr auto fields = std::tuple{field<"position">(&T::position),
                                              field<"handle_in">(&T::handle_in),
                                              field<"handle_out">(&T::handle_out)};
};

template <>
struct tavik::json::Codec<taviklang::ast::MaskShape> {
    using T = taviklang::ast::MaskShape;
    static bool read(detail::ValueReader& r, T& out);
    template <class W>
    static bool write(W& w, const T& v) {
        namespace tg = taviklang::ast::tagged;
        switch (v.value.index()) {
            case 0: return tg::write_unit(w, "Ellipse");
            case 1: return tg::write_unit(w, "Rectangle");
            case 2: return tg::write_newtype(w, "Path", std::get<2>(v.value));
            default: return tg::write_newtype(w, "Source", std::get<3>(v.value).asset);
        }
    }
};

template <>
struct tavik::json::Codec<taviklang::ast::MaskNode>
    : tavik::json::Record<taviklang::ast::MaskNode, "MaskNode"> {
    using T = taviklang::ast::MaskNode;
    static constexpr auto fields = std::tuple{
        field<"shape">(&T::shape),         field<"x">(&T::x),
        field<"y">(&T::y),                 field<"width">(&T::width),
        field<"height">(&T::height),       field<"feather">(&T::feather),
        field<"invert">(&T::invert),       field<"feather_mode">(&T::feather_mode),
        field<"mode">(&T::mode),           field<"opacity">(&T::opacity),
        field<"expansion">(&T::expansion), field<"rotation">(&T::rotation),
        field<"path_keyframes">(&T::path_keyframes), field<"span">(&T::span)};
};

// Compiled once, in mask.cpp.
TAVIK_JSON_EXTERN_FROM_VALUES(taviklang::ast::MaskPathPoint);
TAVIK_JSON_EXTERN_FROM_VALUES(taviklang::ast::MaskNode);
