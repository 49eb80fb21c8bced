// The vehicle switches' codec, compiled once, and the mount rule.

#include "previz_scene/vehicle.hpp"

#include <algorithm>
#include <cmath>

#include "previz_scene/scene.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::UnderWay);

namespace tavik::previz_scene::vehicle {

namespace {

Result<void> mount_refused(const Actor& actor, std::string_view rest) {
    return std::unexpected(TavikError::edit_rejected(actor.id + ": " + std::string(rest)));
}

bool scene_time(const std::optional<double>& t) { return !t || (std::isfinite(*t) && *t >= 0.0); }

bool boarding_time(const std::optional<double>& length, const std::optional<double>& at) {
    return !length || (std::isfinite(*length) && *length >= kShortestBoarding && at.has_value());
}

}  // namespace

Result<void> validate_mount(const Scene& scene, const Actor& actor) {
    if (!actor.mount) return {};
    const ActorMount& mount = *actor.mount;
    const auto piece = std::find_if(scene.set.begin(), scene.set.end(),
                                    [&](const SetPiece& p) { return p.id == mount.piece; });
    if (piece == scene.set.end() || !is_vehicle(piece->kind)) {
        return mount_refused(actor, "mount must be the id of a motorcycle or car in the set");
    }
    if (mount.position) {
        for (double v : *mount.position) {
            if (!(std::fabs(v) <= kMaxSeatCoordinate)) {
                return mount_refused(actor, "positions must be numbers within 1000 m");
            }
        }
    }
    if (!scene_time(mount.on) || !scene_time(mount.off)) {
        return mount_refused(actor, "mount on and off are non-negative scene times");
    }
    if (mount.on && mount.off && !(*mount.off > *mount.on)) {
        return mount_refused(actor, "mount off must come after on: they get off what they got on");
    }
    if (!boarding_time(mount.on_for, mount.on) || !boarding_time(mount.off_for, mount.off)) {
        return mount_refused(actor,
                             "mount onFor and offFor are the seconds getting on and off take, at least 0.5, each "
                             "with its on or off time");
    }
    for (const ActorMark& mark : actor.marks) {
        const bool leaves_riding = mark.exit && !(mount.off && mark.t > *mount.off);
        const bool comes_riding = mark.enter && !(mount.on && mark.t < *mount.on);
        if (leaves_riding || comes_riding) {
            return mount_refused(actor,
                                 "a rider cannot come in or leave through a door while riding; give the mount an on "
                                 "time after they come in, or an off time before they leave");
        }
    }
    return {};
}

}  // namespace tavik::previz_scene::vehicle
