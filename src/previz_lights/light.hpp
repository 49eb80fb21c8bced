#pragma once
// A light the author puts in a scene ("lights"). All kinds share one flat
// record: a field a kind has no use for is still read, written and bounded.
// The optional members stay absent when left out; what absence means (a
// 45° cone, softness 0.5, no cut-off, casting shadows, not the key) is the
// page's and the scene check's, never stored.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "previz_scene/piece_keys.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_lights {

using previz_scene::Vec3;

enum class LightKind { Directional, Point, Spot };

struct Light {
    std::string id;
    std::string name;
    LightKind kind = LightKind::Point;
    Vec3 position{};
    Vec3 target{};
    std::string color;  // "#rrggbb"
    double intensity = 0;  // lux when directional, else candela
    std::optional<double> range;  // metres
    std::optional<double> angle;  // a spot's half-angle, degrees
    std::optional<double> softness;
    std::optional<bool> shadow;
    std::optional<bool> key;
    friend bool operator==(const Light&, const Light&) = default;
};

// A light casts shadows unless it says it does not.
inline bool casts_shadow(const Light& light) { return light.shadow.value_or(true); }
inline bool is_key_light(const Light& light) { return light.key.value_or(false); }

// Finite positions within ±1000 m, a direction unless a point light, a
// #rrggbb colour and the ranges of intensity, range, angle and softness;
// else EditRejected "<id>: light needs …" (one message for every rule).
Result<void> validate(const Light& light);

}  // namespace tavik::previz_lights

template <>
struct tavik::json::Codec<tavik::previz_lights::LightKind>
    : tavik::json::Enum<tavik::previz_lights::LightKind, "LightKind"> {
    using K = tavik::previz_lights::LightKind;
    static constexpr auto variants =
        names<K>({{K::Directional, "directional"}, {K::Point, "point"}, {K::Spot, "spot"}});
};

template <>
struct tavik::json::Codec<tavik::previz_lights::Light>
    : tavik::json::Record<tavik::previz_lights::Light, "Light", tavik::json::strict> {
    using M = tavik::previz_lights::Light;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"name">(&M::name),
        field<"kind">(&M::kind),
        field<"position">(&M::position),
        field<"target">(&M::target),
        field<"color">(&M::color),
        field<"intensity">(&M::intensity),
        field<"range">(&M::range).with_default().skip_if_absent(),
        field<"angle">(&M::angle).with_default().skip_if_absent(),
        field<"softness">(&M::softness).with_default().skip_if_absent(),
        field<"shadow">(&M::shadow).with_default().skip_if_absent(),
        field<"key">(&M::key).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_lights::Light);
