#pragma once
// Clip masks: bezier vertices (the value of path keyframes) and the mask
// record with its shape, parameters and optional path track, and the mask
// at one moment (mask_path.cpp). Coordinates are fractions of the frame.

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types/animation.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

// One vertex of a bezier path with its incoming and outgoing handles.
struct BezierPoint {
    double x = 0;
    double y = 0;
    double in_x = 0;
    double in_y = 0;
    double out_x = 0;
    double out_y = 0;
    friend bool operator==(const BezierPoint&, const BezierPoint&) = default;
};

using BezierPath = std::vector<BezierPoint>;

namespace mask_shape {
struct Ellipse {
    double center_x = 0;
    double center_y = 0;
    double radius_x = 0;
    double radius_y = 0;
    friend bool operator==(const Ellipse&, const Ellipse&) = default;
};
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
struct FreeForm {
    BezierPath points;
    bool closed = false;
    friend bool operator==(const FreeForm&, const FreeForm&) = default;
};
}  // namespace mask_shape

using MaskShape = std::variant<mask_shape::Ellipse, mask_shape::Rect, mask_shape::FreeForm>;

enum class MaskBlendMode { Add, Subtract, Intersect };

struct MaskParams {
    double feather = 0;
    double expansion = 0;
    double opacity = 0;
    bool inverted = false;
    MaskBlendMode blend_mode = MaskBlendMode::Add;
    friend bool operator==(const MaskParams&, const MaskParams&) = default;
};

struct Mask {
    utils::Uuid id;
    MaskShape shape;
    MaskParams params;
    // Absent: the outline is not animated (and the key is not written).
    std::optional<KeyframeTrack<BezierPath>> path_keyframes;

    // The free-form outline at `time`: the static points without a track,
    // the sampled list with one (empty for a track without keys, also on an
    // ellipse or rectangle); none for an ellipse or rectangle without one.
    std::optional<BezierPath> sample_path_at(const Time& time) const;
    // This mask as drawn at `time`: the same id and params, a free form's
    // points sampled there, and no path track.
    Mask materialize_at(const Time& time) const;

    friend bool operator==(const Mask&, const Mask&) = default;
};

std::string to_debug_string(const BezierPoint& p);
std::string to_debug_string(const MaskShape& s);
std::string to_debug_string(MaskBlendMode m);
std::string to_debug_string(const MaskParams& p);
std::string to_debug_string(const Mask& m);
std::ostream& operator<<(std::ostream& os, const BezierPoint& p);
std::ostream& operator<<(std::ostream& os, const Mask& m);

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::BezierPoint> : Record<types::BezierPoint, "BezierPoint"> {
    using P = types::BezierPoint;
    static constexpr auto fields =
        std::tuple{field<"x">(&P::x),       field<"y">(&P::y),         field<"in_x">(&P::in_x),
                   field<"in_y">(&P::in_y), field<"out_x">(&P::out_x), field<"out_y">(&P::out_y)};
};

template <>
struct Codec<types::mask_shape::Ellipse>
    : Record<types::mask_shape::Ellipse, "variant MaskShape::Ellipse"> {
    using E = types::mask_shape::Ellipse;
    static constexpr auto fields =
        std::tuple{field<"center_x">(&E::center_x), field<"center_y">(&E::center_y),
                   field<"radius_x">(&E::radius_x), field<"radius_y">(&E::radius_y)};
};

template <>
struct Codec<types::mask_shape::Rect> : Record<types::mask_shape::Rect, "variant MaskShape::Rect"> {
    using R = types::mask_shape::Rect;
    static constexpr auto fields = std::tuple{field<"x">(&R::x), field<"y">(&R::y),
                                              field<"width">(&R::width), field<"height">(&R::height)};
};

template <>
struct Codec<types::mask_shape::FreeForm>
    : Record<types::mask_shape::FreeForm, "variant MaskShape::FreeForm"> {
    using F = types::mask_shape::FreeForm;
    static constexpr auto fields =
        std::tuple{field<"points">(&F::points), field<"closed">(&F::closed)};
};

template <>
struct Codec<types::MaskShape> : TaggedEnum<types::MaskShape, "MaskShape", "shape_type"> {
    static constexpr auto tags = std::array<std::string_view, 3>{"Ellipse", "Rect", "FreeForm"};
};

template <>
struct Codec<types::MaskBlendMode> : Enum<types::MaskBlendMode, "MaskBlendMode"> {
    static constexpr auto variants = names<types::MaskBlendMode>({{types::MaskBlendMode::Add, "Add"},
                                                                  {types::MaskBlendMode::Subtract, "Subtract"},
                                                                  {types::MaskBlendMode::Intersect, "Intersect"}});
};

template <>
struct Codec<types::MaskParams> : Record<types::MaskParams, "MaskParams"> {
    using P = types::MaskParams;
    static constexpr auto fields =
        std::tuple{field<"feather">(&P::feather),   field<"expansion">(&P::expansion),
                   field<"opacity">(&P::opacity),   field<"inverted">(&P::inverted),
                   field<"blend_mode">(&P::blend_mode)};
};

// "path_keyframes" is written only when present; missing or null reads as
// absent, also at the end of the array form.
template <>
struct Codec<types::Mask> : Record<types::Mask, "Mask"> {
    using M = types::Mask;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"shape">(&M::shape),
        field<"params">(&M::params),
        field<"path_keyframes">(&M::path_keyframes).with_default().skip_if_absent(),
    };
};

}  // namespace tavik::json

// Compiled once, in mask.cpp.
TAVIK_JSON_EXTERN(tavik::types::BezierPoint);
TAVIK_JSON_EXTERN(tavik::types::mask_shape::Ellipse);
TAVIK_JSON_EXTERN(tavik::types::mask_shape::Rect);
TAVIK_JSON_EXTERN(tavik::types::mask_shape::FreeForm);
TAVIK_JSON_EXTERN(tavik::types::MaskShape);
TAVIK_JSON_EXTERN(tavik::types::MaskParams);
TAVIK_JSON_EXTERN(tavik::types::Mask);
