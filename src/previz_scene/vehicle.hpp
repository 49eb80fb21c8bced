#pragma once
// Vehicles: a keyed piece already moving before its first mark ("start") or
// still moving after its last ("end"), where a switch that is off is left
// out and neither on is {}; and the rule an actor's ride on one (its
// "mount", kept on the actor record) must meet.

#include <optional>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_scene {

struct UnderWay {
    std::optional<bool> start;
    std::optional<bool> end;
    friend bool operator==(const UnderWay&, const UnderWay&) = default;
};

struct Scene;
struct Actor;

namespace vehicle {

inline constexpr double kMaxSeatCoordinate = 1000.0;  // metres
inline constexpr double kShortestBoarding = 0.5;      // seconds

// An actor without a mount passes. Else the mount names a motorcycle or car
// of the set, seats the rider within ±1000 m, gets on and off at
// non-negative times with off after on, takes at least 0.5 s for each
// boarding it times, and no door mark of the actor falls inside the ride.
// EditRejected "<actor id>: …" with the first broken rule.
Result<void> validate_mount(const Scene& scene, const Actor& actor);

}  // namespace vehicle

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::UnderWay>
    : tavik::json::Record<tavik::previz_scene::UnderWay, "UnderWay", tavik::json::strict> {
    using M = tavik::previz_scene::UnderWay;
    static constexpr auto fields = std::tuple{
        field<"start">(&M::start).with_default().skip_if_absent(),
        field<"end">(&M::end).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_scene::UnderWay);
