// The sections of the scene check for made props and set pieces.

#include <cmath>
#include <fmt/format.h>

#include "previz_parts/props.hpp"
#include "previz_scene/edit_on_floor.hpp"
#include "previz_scene/key_curve.hpp"
#include "previz_scene_checks/checks.hpp"
#include "previz_scene_checks/validate_sections.hpp"
#include "utils/debug_quote.hpp"

namespace tavik::previz_scene::checks::sections {

namespace {

constexpr std::size_t kMaxGroupName = 64;  // characters of a piece's "group"

bool sizes_ok(const Vec3& size) {
    bool ok = true;
    for (double v : size) ok = ok && above_0_at_most(v, kMaxCoordinate);
    return ok;
}

bool degrees_ok(const std::optional<double>& v) { return !v || (std::isfinite(*v) && std::fabs(*v) <= 180.0); }

bool level(const std::optional<double>& v) { return !v || *v == 0.0; }

Result<void> check_wheelie(const SetPiece& p) {
    const Wheelie& w = *p.wheelie;
    if (p.kind != PieceKind::Motorcycle || (p.parts && !p.parts->empty())) {
        return refuse(p.id, "wheelie needs the built-in motorcycle shape, whose rear axle is known; omit parts");
    }
    if (!(std::isfinite(w.start) && w.start >= 0.0 && std::isfinite(w.end) && w.end > w.start)) {
        return refuse(p.id, "wheelie needs a non-negative start and a later end, in scene seconds");
    }
    if (w.angle && !above_0_at_most(*w.angle, 60.0)) {
        return refuse(p.id, "wheelie angle must be above 0 and at most 60 degrees (default 30)");
    }
    bool lift = !p.physics && !p.held && level(p.pitch) && level(p.roll);
    if (p.marks) {
        for (const PieceMark& m : *p.marks) lift = lift && level(m.pitch) && level(m.roll);
    }
    if (!lift) return refuse(p.id, "wheelie owns the motorcycle's lift; omit physics, held, pitch and roll");
    return {};
}

Result<void> check_physics(const SetPiece& p) {
    const PiecePhysics& ph = *p.physics;
    if (!(std::isfinite(ph.start) && ph.start >= 0.0)) {
        return refuse(p.id, "physics start must be a non-negative scene time");
    }
    if (!above_0_at_most(ph.mass, 100000.0)) return refuse(p.id, "physics mass must be above 0 and at most 100000 kg");
    bool velocities = true;
    for (const auto* v : {&ph.velocity, &ph.angular_velocity}) {
        if (!*v) continue;
        for (double c : **v) velocities = velocities && within(c, -1000.0, 1000.0);
    }
    if (!velocities) return refuse(p.id, "physics velocities must be finite and within ±1000");
    if ((ph.friction && !within(*ph.friction, 0.0, 1.0)) || (ph.restitution && !within(*ph.restitution, 0.0, 1.0))) {
        return refuse(p.id, "physics friction and restitution must be 0-1");
    }
    return {};
}

Result<void> check_held(const SetPiece& p, const SceneIds& ids) {
    if (p.marks || p.physics) {
        return refuse(p.id, "a held piece goes where whoever holds it goes; give it held, marks or physics, one of them");
    }
    const bool cart = p.kind == PieceKind::Cart;
    const double limit = cart ? 2.0 : 1.2;
    bool carried = true;
    for (double v : p.size) carried = carried && v <= limit;
    if (!carried) return refuse(p.id, fmt::format("one person {} at most {} m a side", cart ? "pushes" : "carries", limit));
    std::vector<double> times;
    for (const PieceHold& h : *p.held) times.push_back(h.t);
    if (auto ok = check_times(p.id, times); !ok) return ok;
    for (const PieceHold& h : *p.held) {
        if (h.by && !ids.actors.contains(*h.by)) {
            return refuse(p.id, "held by " + utils::debug_quoted(*h.by) + ", who is not in the scene");
        }
    }
    return {};
}

Result<void> check_marks(const SetPiece& p) {
    std::vector<double> times;
    for (const PieceMark& m : *p.marks) times.push_back(m.t);
    if (auto ok = check_times(p.id, times); !ok) return ok;
    for (const PieceMark& m : *p.marks) {
        if (!valid_key_curve(m.curve)) return refuse(p.id, "curve handles must be finite and between 0 and 1");
        if (auto ok = check_point(p.id, m.position); !ok) return ok;
        if (!sizes_ok(m.size)) return refuse(p.id, "key sizes must be above 0 m and at most 1000 m");
        if (!std::isfinite(m.rotation_y)) return refuse(p.id, "key rotationY must be a number");
        if (!degrees_ok(m.pitch) || !degrees_ok(m.roll)) {
            return refuse(p.id, "key pitch and roll are degrees between -180 and 180");
        }
        SetPiece posed = p.clone();
        posed.position = m.position;
        if (auto ok = edit::check_on_floor(posed); !ok) return ok;
    }
    return {};
}

}  // namespace

Result<void> check_made(const MadePiece& made, SceneIds& ids) {
    if (auto ok = check_id(made.id, ids.seen); !ok) return ok;
    if (auto ok = check_name(made.id, made.name); !ok) return ok;
    if (!sizes_ok(made.size)) return refuse(made.id, "every size must be above 0 m and at most 1000 m");
    if (made.color && !is_hex_color(*made.color)) return refuse(made.id, "color must be #rrggbb");
    if (made.shade && !within(*made.shade, 0.0, 1.0)) return refuse(made.id, "shade must be 0-1");
    return check_parts(made.id, made.parts);
}

Result<void> check_set_piece(const SetPiece& p, SceneIds& ids) {
    if (auto ok = check_id(p.id, ids.seen); !ok) return ok;
    if (auto ok = check_name(p.id, p.name); !ok) return ok;
    if (auto ok = check_point(p.id, p.position); !ok) return ok;
    if (!sizes_ok(p.size)) return refuse(p.id, "every size must be above 0 m and at most 1000 m");
    if (!std::isfinite(p.rotation_y)) return refuse(p.id, "rotationY must be a number");
    if (!degrees_ok(p.pitch) || !degrees_ok(p.roll)) {
        return refuse(p.id, "pitch and roll are degrees between -180 and 180 (absent = level)");
    }
    if (p.wheelie) {
        if (auto ok = check_wheelie(p); !ok) return ok;
    }
    if (p.parts) {
        if (auto ok = check_parts(p.id, *p.parts); !ok) return ok;
    }
    if (!within(p.shade, 0.0, 1.0)) return refuse(p.id, "shade must be 0-1");
    if (p.color && !is_hex_color(*p.color)) return refuse(p.id, "color must be #rrggbb");
    if (p.glass_opacity && !(p.kind == PieceKind::Window && within(*p.glass_opacity, 0.0, 1.0))) {
        return refuse(p.id,
                      "glassOpacity is 0-1 and only belongs to a window; a car's glass is drawn with the car, leave it "
                      "out");
    }
    if (auto ok = previz_parts::check_piece(p, kMaxGroupName); !ok) return ok;
    if (p.visible) {
        const PieceVisibility& v = *p.visible;
        const bool ok = std::isfinite(v.start) && v.start >= 0.0 && (!v.end || (std::isfinite(*v.end) && *v.end > v.start));
        if (!ok) return refuse(p.id, "visibility needs a non-negative start and an optional later end");
    }
    if (p.physics) {
        if (auto ok = check_physics(p); !ok) return ok;
    }
    if (p.held) {
        if (auto ok = check_held(p, ids); !ok) return ok;
    }
    if (p.marks) {
        if (auto ok = check_marks(p); !ok) return ok;
    }
    return {};
}

}  // namespace tavik::previz_scene::checks::sections
