#pragma once
// The transform of a clip and the shape items of a track or graphics group,
// with the layout pin and anchor that text items share. These records have
// no JSON form; they are plain values, so a copy owns all it holds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/names.hpp"
#include "taviklang/ast/time.hpp"

namespace taviklang::ast {

struct Scale {
    DimensionValue width;
    DimensionValue height;
    friend bool operator==(const Scale&, const Scale&) = default;
};

struct CropRect {
    DimensionValue x;
    DimensionValue y;
    DimensionValue width;
    DimensionValue height;
    friend bool operator==(const CropRect&, const CropRect&) = default;
};

enum class Flip { Horizontal, Vertical, Both };

// Every field absent: the untransformed clip.
struct SpatialOps {
    std::optional<AnimatableValue<CropRect>> crop;
    std::optional<AnimatableValue<Scale>> scale;
    std::optional<AnimatableValue<Position>> position;
    std::optional<AnimatableValue<double>> rotation;
    std::optional<Flip> flip;
    std::optional<AnimatableValue<Position>> anchor;
    friend bool operator==(const SpatialOps&, const SpatialOps&) = default;
};

enum class ShapeType { Rectangle, Circle, Line, Ellipse, RoundedRect, Polygon, Star };
enum class GradientType { Linear, Radial };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class AnchorPoint {
    TopLeft, TopCenter, TopRight, CenterLeft, Center, CenterRight, BottomLeft, BottomCenter,
    BottomRight,
};

template <>
struct EnumNames<Flip> {
    static constexpr std::array<std::string_view, 3> json{"Horizontal", "Vertical", "Both"};
    static constexpr std::array<std::string_view, 3> text{"horizontal", "vertical", "both"};
};
template <>
struct EnumNames<ShapeType> {
    static constexpr std::array<std::string_view, 7> json{
        "Rectangle", "Circle", "Line", "Ellipse", "RoundedRect", "Polygon", "Star"};
    static constexpr std::array<std::string_view, 7> text{
        "rectangle", "circle", "line", "ellipse", "rounded_rect", "polygon", "star"};
};
template <>
struct EnumNames<GradientType> {
    static constexpr std::array<std::string_view, 2> json{"Linear", "Radial"};
    static constexpr std::array<std::string_view, 2> text{"linear", "radial"};
};
template <>
struct EnumNames<LineCap> {
    static constexpr std::array<std::string_view, 3> json{"Butt", "Round", "Square"};
    static constexpr std::array<std::string_view, 3> text{"butt", "round", "square"};
};
template <>
struct EnumNames<LineJoin> {
    static constexpr std::array<std::string_view, 3> json{"Miter", "Round", "Bevel"};
    static constexpr std::array<std::string_view, 3> text{"miter", "round", "bevel"};
};
template <>
struct EnumNames<AnchorPoint> {
    static constexpr std::array<std::string_view, 9> json{
        "TopLeft",    "TopCenter",  "TopRight",     "CenterLeft", "Center",
        "CenterRight", "BottomLeft", "BottomCenter", "BottomRight"};
    static constexpr std::array<std::string_view, 9> text{
        "top_left",     "top_center",  "top_right",     "center_left", "center",
        "center_right", "bottom_left", "bottom_center", "bottom_right"};
};

struct GradientStop {
    std::string color;
    double position = 0;
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct ShapeFill {
    std::optional<std::string> color;
    std::optional<GradientType> gradient_type;
    std::optional<double> gradient_angle;
    std::vector<GradientStop> stops;  // stop 0, stop 1, … as written
    friend bool operator==(const ShapeFill&, const ShapeFill&) = default;
};

struct ShapeStroke {
    std::optional<std::string> color;
    std::optional<double> width;
    std::optional<std::vector<double>> dash;
    std::optional<LineCap> line_cap;
    std::optional<LineJoin> line_join;
    friend bool operator==(const ShapeStroke&, const ShapeStroke&) = default;
};

struct ShapeShadow {
    std::optional<std::string> color;
    std::optional<double> offset_x;
    std::optional<double> offset_y;
    std::optional<double> blur;
    friend bool operator==(const ShapeShadow&, const ShapeShadow&) = default;
};

// Pins an item to edges of another layer so that it follows its layout.
struct ResponsivePin {
    std::string target;
    bool top = false;
    bool bottom = false;
    bool left = false;
    bool right = false;
    friend bool operator==(const ResponsivePin&, const ResponsivePin&) = default;
};

struct ShapeNode {
    std::optional<std::string> id;
    std::optional<std::string> name;
    ShapeType shape_type = ShapeType::Rectangle;
    std::optional<AnimatableValue<Position>> position;
    std::optional<AnimatableValue<DimensionValue>> width;
    std::optional<AnimatableValue<DimensionValue>> height;
    std::optional<std::string> color;
    std::optional<double> border_width;
    std::optional<std::string> border_color;
    std::optional<ShapeFill> fill;
    std::optional<ShapeStroke> stroke;
    std::optional<ShapeShadow> shadow;
    std::optional<AnimatableValue<double>> opacity;
    std::optional<AnimatableValue<Scale>> scale;
    std::optional<AnimatableValue<double>> rotation;
    std::optional<ResponsivePin> pin;
    std::optional<AnchorPoint> anchor;
    std::optional<double> corner_radius;
    std::optional<std::uint32_t> sides;
    std::optional<std::uint32_t> points;
    std::optional<double> inner_radius;
    std::optional<double> feather;
    std::optional<Duration> in;
    std::optional<Duration> out;
    std::optional<Span> span;  // set by the reader, never printed
    friend bool operator==(const ShapeNode&, const ShapeNode&) = default;
};

}  // namespace taviklang::ast
