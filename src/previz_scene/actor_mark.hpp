#pragma once
// An actor's keyed moment: where on the floor the actor stands ([x, z]; the
// height is the floor's, plus "elevation"), which way they face, how they
// travel to the next mark, and what they do there. An actor riding a vehicle
// is given a mount, not raised marks, and the floor point's refusal says so.
//
// "pose" and "talking" hold their defaults ("stand", false) when missing,
// refuse null and are written only when they differ from them.

#include <array>
#include <optional>
#include <string>

#include "previz_scene/key_curve.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_scene {

enum class Gait { Stand, Walk, Run };
enum class Pose { Stand, Sit };
enum class Action { Nod, Shake, Reach, FoldArms, Phone };

// [x, z] on the floor. Read from two numbers, or from three whose middle
// one is zero (the 3-D form of a floor point).
struct FloorPoint {
    std::array<double, 2> xz{};
    friend bool operator==(const FloorPoint&, const FloorPoint&) = default;
};

// The refusal of a position that is no floor point, holding what was given.
json::Error floor_point_error(const std::vector<double>& received);

struct ActorMark {
    double t = 0;
    std::optional<KeyCurve> curve;
    FloorPoint position;
    double facing = 0;
    std::optional<double> pitch;
    std::optional<double> elevation;
    std::optional<double> roll;
    Gait gait = Gait::Stand;
    Pose pose = Pose::Stand;
    std::optional<std::string> look;
    bool talking = false;
    std::optional<Action> action;
    std::optional<std::string> exit;
    std::optional<std::string> enter;
    friend bool operator==(const ActorMark&, const ActorMark&) = default;
};

inline bool is_standing(const Pose& pose) { return pose == Pose::Stand; }
inline bool is_silent(const bool& talking) { return !talking; }

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::Gait> : tavik::json::Enum<tavik::previz_scene::Gait, "Gait"> {
    using G = tavik::previz_scene::Gait;
    static constexpr auto variants = names<G>({{G::Stand, "stand"}, {G::Walk, "walk"}, {G::Run, "run"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Pose> : tavik::json::Enum<tavik::previz_scene::Pose, "Pose"> {
    using P = tavik::previz_scene::Pose;
    static constexpr auto variants = names<P>({{P::Stand, "stand"}, {P::Sit, "sit"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::Action> : tavik::json::Enum<tavik::previz_scene::Action, "Action"> {
    using A = tavik::previz_scene::Action;
    static constexpr auto variants = names<A>({{A::Nod, "nod"},
                                               {A::Shake, "shake"},
                                               {A::Reach, "reach"},
                                               {A::FoldArms, "fold-arms"},
                                               {A::Phone, "phone"}});
};

template <>
struct tavik::json::Codec<tavik::previz_scene::FloorPoint> {
    template <class R>
    static bool read(R& r, tavik::previz_scene::FloorPoint& out) {
        std::vector<double> given;
        if (!Codec<std::vector<double>>::read(r, given)) return false;
        if (given.size() == 2) {
            out.xz = {given[0], given[1]};
            return true;
        }
        // A comparison of values: -0 is zero too.
        if (given.size() == 3 && given[1] == 0.0) {
            out.xz = {given[0], given[2]};
            return true;
        }
        return r.fail(tavik::previz_scene::floor_point_error(given));
    }
    template <class W>
    static bool write(W& w, const tavik::previz_scene::FloorPoint& v) {
        return Codec<std::array<double, 2>>::write(w, v.xz);
    }
};

template <>
struct tavik::json::Codec<tavik::previz_scene::ActorMark>
    : tavik::json::Record<tavik::previz_scene::ActorMark, "ActorMark", tavik::json::strict> {
    using M = tavik::previz_scene::ActorMark;
    static constexpr auto fields = std::tuple{
        field<"t">(&M::t),
        field<"curve">(&M::curve).skip_if_absent(),
        field<"position">(&M::position),
        field<"facing">(&M::facing),
        field<"pitch">(&M::pitch).skip_if_absent(),
        field<"elevation">(&M::elevation).skip_if_absent(),
        field<"roll">(&M::roll).skip_if_absent(),
        field<"gait">(&M::gait),
        field<"pose">(&M::pose).with_default().skip_if(&tavik::previz_scene::is_standing),
        field<"look">(&M::look).with_default().skip_if_absent(),
        field<"talking">(&M::talking).with_default().skip_if(&tavik::previz_scene::is_silent),
        field<"action">(&M::action).with_default().skip_if_absent(),
        field<"exit">(&M::exit).with_default().skip_if_absent(),
        field<"enter">(&M::enter).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_scene::ActorMark);
