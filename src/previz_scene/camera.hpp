#pragma once
// Cameras of a previz scene: a shot between "in" and "out" through a sensor,
// posed by keyed marks, each given by a position and a focal length with a
// target or an aim, or by the framing of a subject.

#include <optional>
#include <string>
#include <vector>

#include "previz_scene/key_curve.hpp"
#include "previz_scene/piece_keys.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_scene {

enum class ShotSize { ExtremeCloseUp, CloseUp, MediumCloseUp, Medium, MediumWide, Full, Wide };
enum class FramingAngle { Front, ThreeQuarter, Profile, Back };
enum class FramingSide { Left, Right };
enum class FramingHeight { Low, Eye, High };
enum class CameraMove { Follow, Locked, PushIn, PullOut, Track, Handheld };

// A subject filmed at a shot size, optionally with a second element, over a
// foreground actor's shoulder, from an angle, side and height. Ids are not
// resolved here.
struct Framing {
    std::string subject;
    std::optional<std::string> with;
    std::optional<std::string> over;
    ShotSize size = ShotSize::Medium;
    std::optional<FramingAngle> angle;
    std::optional<FramingSide> side;
    std::optional<FramingHeight> height;
    friend bool operator==(const Framing&, const Framing&) = default;
};

struct Sensor {
    double width = 24.89;  // millimetres
    double height = 14.0;
    friend bool operator==(const Sensor&, const Sensor&) = default;
};

struct CameraMark {
    double t = 0;
    std::optional<KeyCurve> curve;
    std::optional<Vec3> position;
    std::optional<Vec3> target;
    std::optional<double> focal;  // millimetres
    std::optional<double> roll;   // degrees about the line of sight
    std::optional<std::string> aim;
    std::optional<Framing> frame;
    std::optional<CameraMove> move;
    friend bool operator==(const CameraMark&, const CameraMark&) = default;
};

struct Camera {
    std::string id;
    std::string code;  // the shot code the scene editor names the camera by
    double in = 0;
    double out = 0;
    Sensor sensor;  // missing: 24.89 x 14.0 mm, written back
    std::vector<CameraMark> marks;
    std::optional<bool> record;
    friend bool operator==(const Camera&, const Camera&) = default;
};

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::ShotSize>
    : tavik::json::Enum<tavik::previz_scene::ShotSize, "ShotSize"> {
    using S = tavik::previz_scene::ShotSize;
    static constexpr auto variants = names<S>({{S::ExtremeCloseUp, "extreme-close-up"},
                                               {S::CloseUp, "close-up"},
                                               {S::MediumCloseUp, "medium-close-up"},
                                               {S::Medium, "medium"},
                                               {S::MediumWide, "medium-wide"},
                                               {S::Full, "full"},
                                               {S::Wide, "wide"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::FramingAngle>
    : tavik::json::Enum<tavik::previz_scene::FramingAngle, "FramingAngle"> {
    using A = tavik::previz_scene::FramingAngle;
    static constexpr auto variants = names<A>(
        {{A::Front, "front"}, {A::ThreeQuarter, "three-quarter"}, {A::Profile, "profile"}, {A::Back, "back"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::FramingSide>
    : tavik::json::Enum<tavik::previz_scene::FramingSide, "FramingSide"> {
    using S = tavik::previz_scene::FramingSide;
    static constexpr auto variants = names<S>({{S::Left, "left"}, {S::Right, "right"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::FramingHeight>
    : tavik::json::Enum<tavik::previz_scene::FramingHeight, "FramingHeight"> {
    using H = tavik::previz_scene::FramingHeight;
    static constexpr auto variants = names<H>({{H::Low, "low"}, {H::Eye, "eye"}, {H::High, "high"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::CameraMove>
    : tavik::json::Enum<tavik::previz_scene::CameraMove, "CameraMove"> {
    using M = tavik::previz_scene::CameraMove;
    static constexpr auto variants = names<M>({{M::Follow, "follow"},
                                               {M::Locked, "locked"},
                                               {M::PushIn, "push-in"},
                                               {M::PullOut, "pull-out"},
                                               {M::Track, "track"},
                                               {M::Handheld, "handheld"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Framing>
    : tavik::json::Record<tavik::previz_scene::Framing, "Framing", tavik::json::strict> {
    using M = tavik::previz_scene::Framing;
    static constexpr auto fields = std::tuple{
        field<"subject">(&M::subject),
        field<"with">(&M::with).skip_if_absent(),
        field<"over">(&M::over).skip_if_absent(),
        field<"size">(&M::size),
        field<"angle">(&M::angle).with_default().skip_if_absent(),
        field<"side">(&M::side).with_default().skip_if_absent(),
        field<"height">(&M::height).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Sensor>
    : tavik::json::Record<tavik::previz_scene::Sensor, "Sensor", tavik::json::strict> {
    using M = tavik::previz_scene::Sensor;
    static constexpr auto fields = std::tuple{field<"width">(&M::width), field<"height">(&M::height)};
};

template <>
struct tavik::json::Codec<tavik::previz_scene::CameraMark>
    : tavik::json::Record<tavik::previz_scene::CameraMark, "CameraMark", tavik::json::strict> {
    using M = tavik::previz_scene::CameraMark;
    static constexpr auto fields = std::tuple{
        field<"t">(&M::t),
        field<"curve">(&M::curve).with_default().skip_if_absent(),
        field<"position">(&M::position).with_default().skip_if_absent(),
        field<"target">(&M::target).with_default().skip_if_absent(),
        field<"focal">(&M::focal).with_default().skip_if_absent(),
        field<"roll">(&M::roll).with_default().skip_if_absent(),
        field<"aim">(&M::aim).with_default().skip_if_absent(),
        field<"frame">(&M::frame).with_default().skip_if_absent(),
        field<"move">(&M::move).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Camera>
    : tavik::json::Record<tavik::previz_scene::Camera, "Camera", tavik::json::strict> {
    using M = tavik::previz_scene::Camera;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"code">(&M::code),
        field<"in">(&M::in),
        field<"out">(&M::out),
        field<"sensor">(&M::sensor).with_default(),
        field<"marks">(&M::marks),
        field<"record">(&M::record).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_scene::Framing);
TAVIK_JSON_EXTERN(tavik::previz_scene::Sensor);
TAVIK_JSON_EXTERN(tavik::previz_scene::CameraMark);
TAVIK_JSON_EXTERN(tavik::previz_scene::Camera);
