#pragma once
// How a set piece changes over scene time: keyed poses ("marks"), hold keys
// ("held"), a motorcycle's wheelie, the span in which the piece is in the
// scene ("visible") and rigid-body motion from a time on ("physics").
//
// The readers check JSON form and types only; times in order, ranges and
// which piece may do what are the scene checks' business. Optional members
// keep absent apart from every value and are written only when present. In
// the array form, an optional value before a required one must be given
// (null when absent); trailing optional values may be left off.

#include <array>
#include <optional>
#include <string>

#include "previz_scene/key_curve.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_scene {

// [x, y, z]: metres with y up and the floor at 0, or a velocity.
using Vec3 = std::array<double, 3>;

struct PieceMark {
    double t = 0;
    std::optional<KeyCurve> curve;
    Vec3 position{};
    Vec3 size{};
    double rotation_y = 0;
    std::optional<double> pitch;
    std::optional<double> roll;
    friend bool operator==(const PieceMark&, const PieceMark&) = default;
};

// From `t` on the piece goes where actor `by` goes; without `by` it is put down.
struct PieceHold {
    double t = 0;
    std::optional<std::string> by;
    friend bool operator==(const PieceHold&, const PieceHold&) = default;
};

struct Wheelie {
    double start = 0;
    double end = 0;
    std::optional<double> angle;  // absent: played as 30 degrees
    friend bool operator==(const Wheelie&, const Wheelie&) = default;
};

struct PieceVisibility {
    double start = 0;
    std::optional<double> end;  // absent: to the end of the scene
    friend bool operator==(const PieceVisibility&, const PieceVisibility&) = default;
};

struct PiecePhysics {
    double start = 0;
    double mass = 0;
    std::optional<Vec3> velocity;
    std::optional<Vec3> angular_velocity;  // radians per second
    std::optional<double> friction;
    std::optional<double> restitution;
    friend bool operator==(const PiecePhysics&, const PiecePhysics&) = default;
};

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::PieceMark>
    : tavik::json::Record<tavik::previz_scene::PieceMark, "PieceMark", tavik::json::strict> {
    using M = tavik::previz_scene::PieceMark;
    static constexpr auto fields = std::tuple{
        field<"t">(&M::t),
        field<"curve">(&M::curve).skip_if_absent(),
        field<"position">(&M::position),
        field<"size">(&M::size),
        field<"rotationY">(&M::rotation_y),
        field<"pitch">(&M::pitch).with_default().skip_if_absent(),
        field<"roll">(&M::roll).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_scene::PieceHold>
    : tavik::json::Record<tavik::previz_scene::PieceHold, "PieceHold", tavik::json::strict> {
    using M = tavik::previz_scene::PieceHold;
    static constexpr auto fields = std::tuple{
        field<"t">(&M::t),
        field<"by">(&M::by).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Wheelie>
    : tavik::json::Record<tavik::previz_scene::Wheelie, "Wheelie", tavik::json::strict> {
    using M = tavik::previz_scene::Wheelie;
    static constexpr auto fields = std::tuple{
        field<"start">(&M::start),
        field<"end">(&M::end),
        field<"angle">(&M::angle).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_scene::PieceVisibility>
    : tavik::json::Record<tavik::previz_scene::PieceVisibility, "PieceVisibility", tavik::json::strict> {
    using M = tavik::previz_scene::PieceVisibility;
    static constexpr auto fields = std::tuple{
        field<"start">(&M::start),
        field<"end">(&M::end).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_scene::PiecePhysics>
    : tavik::json::Record<tavik::previz_scene::PiecePhysics, "PiecePhysics", tavik::json::strict> {
    using M = tavik::previz_scene::PiecePhysics;
    static constexpr auto fields = std::tuple{
        field<"start">(&M::start),
        field<"mass">(&M::mass),
        field<"velocity">(&M::velocity).with_default().skip_if_absent(),
        field<"angularVelocity">(&M::angular_velocity).with_default().skip_if_absent(),
        field<"friction">(&M::friction).with_default().skip_if_absent(),
        field<"restitution">(&M::restitution).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_scene::PieceMark);
TAVIK_JSON_EXTERN(tavik::previz_scene::PieceHold);
TAVIK_JSON_EXTERN(tavik::previz_scene::Wheelie);
TAVIK_JSON_EXTERN(tavik::previz_scene::PieceVisibility);
TAVIK_JSON_EXTERN(tavik::previz_scene::PiecePhysics);
