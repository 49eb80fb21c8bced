// The sections of the scene check for actors and cameras.

#include <cmath>
#include <fmt/format.h>

#include "previz_scene/key_curve.hpp"
#include "previz_scene/vehicle.hpp"
#include "previz_scene_checks/checks.hpp"
#include "previz_scene_checks/validate_sections.hpp"

namespace tavik::previz_scene::checks::sections {

namespace {

constexpr double kEnterLead = 2.5;  // seconds a door takes to open before the next mark

bool colour_ok(const std::optional<std::string>& c) { return !c || is_hex_color(*c); }

Result<void> check_actor_mark(const Actor& a, const ActorMark& m, const SceneIds& ids) {
    if (!valid_key_curve(m.curve)) return refuse(a.id, "curve handles must be finite and between 0 and 1");
    const double point[3] = {m.position.xz[0], 0.0, m.position.xz[1]};
    if (auto ok = check_point(a.id, point); !ok) return ok;
    if (!std::isfinite(m.facing)) return refuse(a.id, "facing must be a number");
    for (const auto* v : {&m.pitch, &m.roll}) {
        if (*v && !within(**v, -180.0, 180.0)) {
            return refuse(a.id, "pitch and roll are degrees between -180 and 180 (absent = upright)");
        }
    }
    if (m.elevation && !within(*m.elevation, 0.0, 50.0)) return refuse(a.id, "elevation is metres off the floor, 0-50");
    if (m.look) {
        const bool ok = *m.look == "down" || (ids.actors.contains(*m.look) && *m.look != a.id) ||
                        ids.pieces.contains(*m.look);
        if (!ok) return refuse(a.id, "look must be the id of another actor or a set piece in the scene, or \"down\"");
    }
    return {};
}

Result<void> check_doors(const Actor& a, const SceneIds& ids) {
    const std::size_t last = a.marks.size() - 1;
    for (std::size_t i = 0; i < a.marks.size(); ++i) {
        const ActorMark& m = a.marks[i];
        if (m.exit) {
            if (!ids.doors.contains(*m.exit)) return refuse(a.id, "exit must be the id of a door in the set");
            if (i != last) return refuse(a.id, "exit must be on the actor's last mark");
        }
        if (m.enter) {
            if (!ids.doors.contains(*m.enter)) return refuse(a.id, "enter must be the id of a door in the set");
            if (i != 0) return refuse(a.id, "enter must be on the actor's first mark");
            if (a.marks.size() > 1 && !(a.marks[1].t >= m.t + kEnterLead)) {
                return refuse(a.id, fmt::format("after enter, the next mark comes at least {} s later: the door opens "
                                                "and they step in first",
                                                kEnterLead));
            }
        }
    }
    return {};
}

Result<void> check_camera_mark(const Camera& c, const CameraMark& m, const SceneIds& ids) {
    if (!valid_key_curve(m.curve)) return refuse(c.id, "curve handles must be finite and between 0 and 1");
    if (m.frame) {
        if (auto ok = check_framing(c.id, *m.frame, ids.actors, ids.pieces); !ok) return ok;
    } else {
        if (!m.position || !m.focal) return refuse(c.id, "a mark needs frame, or position and focal");
        if (auto ok = check_point(c.id, *m.position); !ok) return ok;
        if (!within(*m.focal, 4.0, 1200.0)) return refuse(c.id, "focal must be 4-1200 mm");
        if (m.target) {
            if (auto ok = check_point(c.id, *m.target); !ok) return ok;
            if (*m.target == *m.position) return refuse(c.id, "a camera cannot aim at its own position");
        } else if (!m.aim) {
            return refuse(c.id, "a mark needs target, aim or frame");
        }
    }
    if (m.focal && !within(*m.focal, 4.0, 1200.0)) return refuse(c.id, "focal must be 4-1200 mm");
    if (m.roll && !within(*m.roll, -90.0, 90.0)) return refuse(c.id, "roll must be -90 to 90 degrees");
    if (m.aim && !ids.actors.contains(*m.aim) && !ids.moving.contains(*m.aim)) {
        return refuse(c.id, "aim must be the id of an actor or of a set piece keyed to move");
    }
    return {};
}

}  // namespace

Result<void> check_actor(const Scene& scene, const Actor& a, SceneIds& ids) {
    if (auto ok = check_id(a.id, ids.seen); !ok) return ok;
    if (auto ok = check_name(a.id, a.name); !ok) return ok;
    if (auto ok = vehicle::validate_mount(scene, a); !ok) return ok;
    if (!within(a.height, 0.3, 3.0)) {
        return refuse(a.id, fmt::format("height must be 0.3-3 m (got {}). Actor heights are in metres. For a prop, use "
                                        "set with size [width, height, depth] in metres instead of actors; keep its "
                                        "intended dimensions.",
                                        a.height));
    }
    if (!colour_ok(a.color)) return refuse(a.id, "color must be #rrggbb");
    if (a.appearance) {
        const Appearance& look = *a.appearance;
        const bool ok = colour_ok(look.skin) && colour_ok(look.top) && colour_ok(look.bottom) &&
                        colour_ok(look.beard) && colour_ok(look.scarf) && (!look.hair || colour_ok(look.hair->color));
        if (!ok) return refuse(a.id, "appearance colours must be #rrggbb");
    }
    std::vector<double> times;
    for (const ActorMark& m : a.marks) times.push_back(m.t);
    if (auto ok = check_times(a.id, times); !ok) return ok;
    for (const ActorMark& m : a.marks) {
        if (auto ok = check_actor_mark(a, m, ids); !ok) return ok;
    }
    return check_doors(a, ids);
}

Result<void> check_camera(const Camera& c, SceneIds& ids) {
    if (auto ok = check_id(c.id, ids.seen); !ok) return ok;
    if (!above_0_at_most(c.sensor.width, 100.0) || !above_0_at_most(c.sensor.height, 100.0)) {
        return refuse(c.id, "the sensor must be 0-100 mm on each side");
    }
    std::vector<double> times;
    for (const CameraMark& m : c.marks) times.push_back(m.t);
    if (auto ok = check_times(c.id, times); !ok) return ok;
    for (const CameraMark& m : c.marks) {
        if (auto ok = check_camera_mark(c, m, ids); !ok) return ok;
    }
    return {};
}

}  // namespace tavik::previz_scene::checks::sections
