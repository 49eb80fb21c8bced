#include "previz_parts/props.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "previz_parts/bounds_union.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_parts::Part);
TAVIK_JSON_INSTANTIATE(tavik::previz_parts::Prop);

namespace tavik::previz_parts {

namespace {

using previz_scene::PartShape;
using previz_scene::PiecePart;
using previz_scene::SetPiece;

constexpr double kPropDarkTone = 0.72;
constexpr double kPropLightTone = 1.18;
constexpr double kPropFloorSlack = 0.02;  // metres a part may sit off its floor or its neighbour

double prop_radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

TavikError prop_refused(std::string message) { return error_kind::AgentToolRejected{std::move(message)}; }

bool runs_along_axis(Shape shape) { return shape == Shape::Cylinder || shape == Shape::Cone; }

Vec3 placed_at(const Placement& p) {
    Vec3 at = p.part.at;
    if (p.mirrored) at[0] = -at[0];
    return at;
}

Vec3 half_of(const Vec3& size) { return Vec3{size[0] / 2.0, size[1] / 2.0, size[2] / 2.0}; }

PiecePart piece_part_of(const Placement& p, double prop_shade) {
    const Part& part = p.part;
    const auto [sx, sy, sz] = part.size;
    PiecePart out;
    out.size = part.size;
    switch (part.shape) {
        case Shape::Box: break;
        case Shape::Sphere: out.shape = PartShape::Sphere; break;
        case Shape::Cylinder: out.shape = PartShape::Cylinder; break;
        case Shape::Cone: out.shape = PartShape::Cone; break;
    }
    if (runs_along_axis(part.shape) && part.axis == Axis::X) {
        out.rotation = Vec3{0.0, 0.0, -90.0};
        out.size = Vec3{sy, sx, sz};
    } else if (runs_along_axis(part.shape) && part.axis == Axis::Z) {
        out.rotation = Vec3{90.0, 0.0, 0.0};
        out.size = Vec3{sx, sz, sy};
    }
    out.position = placed_at(p);
    if (part.tone == Tone::Dark) out.shade = std::clamp(prop_shade * kPropDarkTone, 0.0, 1.0);
    if (part.tone == Tone::Light) out.shade = std::clamp(prop_shade * kPropLightTone, 0.0, 1.0);
    return out;
}

Bounds prop_bounds(const std::vector<Placement>& placements) {
    BoundsUnion u;
    for (const Placement& p : placements) u.add(placed_at(p), half_of(p.part.size));
    return u.bounds();
}

bool finite_within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

// Hundredths, halves away from zero, in the shortest form that reads back.
std::string hundredths(double v) { return fmt::format("{}", std::round(v * 100.0) / 100.0); }

bool boxes_meet(const Bounds& a, const Bounds& b) {
    for (int i = 0; i < 3; ++i) {
        if (a.min[i] > b.max[i] + kPropFloorSlack || b.min[i] > a.max[i] + kPropFloorSlack) return false;
    }
    return true;
}

bool group_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::vector<Placement> built(std::span<const Part> parts) {
    std::vector<Placement> out;
    out.reserve(parts.size());
    for (std::size_t i = 0; i != parts.size(); ++i) {
        out.push_back(Placement{i, false, parts[i]});
        if (parts[i].mirror) out.push_back(Placement{i, true, parts[i]});
    }
    return out;
}

Result<void> validate(const Prop& prop, double limit) {
    if (prop.parts.empty() || prop.parts.size() > kMaxPropParts) {
        return std::unexpected(prop_refused(fmt::format("{}: parts holds 1-{} parts", prop.id, kMaxPropParts)));
    }
    for (std::size_t i = 0; i != prop.parts.size(); ++i) {
        const Part& part = prop.parts[i];
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            ok = ok && finite_within(part.at[k], limit) && part.size[k] > 0.0 && finite_within(part.size[k], limit);
        }
        if (!ok) {
            return std::unexpected(prop_refused(fmt::format(
                "{}: parts[{}] needs a finite at and every size above 0 m and at most {} m", prop.id, i, limit)));
        }
        if (part.axis && !runs_along_axis(part.shape)) {
            return std::unexpected(
                prop_refused(fmt::format("{}: parts[{}]: only a cylinder or a cone runs along an axis", prop.id, i)));
        }
    }
    return {};
}

SetPiece assembled(std::string id, std::string name, const Vec3& position, std::vector<PiecePart> parts,
                   const Bounds& b, double turn, double shade) {
    const double cx = (b.min[0] + b.max[0]) / 2.0;
    const double cz = (b.min[2] + b.max[2]) / 2.0;
    const double base = b.min[1];
    for (PiecePart& part : parts) {
        part.position[0] -= cx;
        part.position[1] -= base;
        part.position[2] -= cz;
    }
    const double t = prop_radians(turn);
    SetPiece out;
    out.id = std::move(id);
    out.name = std::move(name);
    out.position = Vec3{position[0] + cx * std::cos(t) + cz * std::sin(t), position[1] + base,
                        position[2] - cx * std::sin(t) + cz * std::cos(t)};
    out.size = Vec3{b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]};
    out.rotation_y = turn;
    out.shade = shade;
    out.parts = std::move(parts);
    return out;
}

SetPiece piece(const Prop& prop) {
    const std::vector<Placement> placements = built(prop.parts);
    std::vector<PiecePart> parts;
    parts.reserve(placements.size());
    for (const Placement& p : placements) parts.push_back(piece_part_of(p, prop.shade));
    return assembled(prop.id, prop.name, prop.position, std::move(parts), prop_bounds(placements), prop.rotation_y,
                     prop.shade);
}

previz_scene::MadePiece made(const Prop& prop) {
    SetPiece drawn = piece(prop);
    previz_scene::MadePiece out;
    out.id = "made_" + prop.id;
    out.name = prop.name;
    out.size = drawn.size;
    out.parts = std::move(drawn.parts).value_or(std::vector<PiecePart>{});
    out.shade = prop.shade;
    return out;
}

std::vector<std::string> measure(const Prop& prop) {
    std::vector<std::string> notes;
    const std::vector<Placement> placements = built(prop.parts);
    if (placements.empty()) return notes;
    double lowest = std::numeric_limits<double>::infinity();
    for (const Placement& p : placements) lowest = std::fmin(lowest, p.part.at[1] - p.part.size[1] / 2.0);
    if (std::fabs(lowest) > kPropFloorSlack) {
        notes.push_back(fmt::format(
            "the lowest part's bottom is at y {} in the prop, not on its floor (y 0): move every part {} m {}",
            hundredths(lowest), hundredths(std::fabs(lowest)), lowest > 0.0 ? "down" : "up"));
    }
    std::vector<Bounds> boxes;
    boxes.reserve(placements.size());
    for (const Placement& p : placements) {
        const Vec3 c = placed_at(p);
        const Vec3 h = half_of(p.part.size);
        boxes.push_back(Bounds{{c[0] - h[0], c[1] - h[1], c[2] - h[2]}, {c[0] + h[0], c[1] + h[1], c[2] + h[2]}});
    }
    std::vector<bool> held(boxes.size(), false);
    std::size_t largest = 0;
    double largest_volume = -1.0;
    for (std::size_t i = 0; i != boxes.size(); ++i) {
        const Vec3& s = placements[i].part.size;
        const double volume = s[0] * s[1] * s[2];
        if (volume >= largest_volume) {
            largest_volume = volume;
            largest = i;
        }
        held[i] = boxes[i].min[1] <= kPropFloorSlack;
    }
    held[largest] = true;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i != boxes.size(); ++i) {
            if (held[i]) continue;
            for (std::size_t j = 0; j != boxes.size(); ++j) {
                if (held[j] && boxes_meet(boxes[i], boxes[j])) {
                    held[i] = true;
                    grew = true;
                    break;
                }
            }
        }
    }
    std::vector<std::size_t> loose;
    for (std::size_t i = 0; i != boxes.size(); ++i) {
        const std::size_t index = placements[i].index;
        if (!held[i] && std::find(loose.begin(), loose.end(), index) == loose.end()) loose.push_back(index);
    }
    if (!loose.empty()) {
        notes.push_back(fmt::format(
            "parts [{}] touch no other part and nothing holds them up: move each onto the part it belongs to",
            fmt::join(loose, ", ")));
    }
    return notes;
}

Result<void> check_piece(const SetPiece& piece, std::size_t longest) {
    if ((piece.shape || piece.axis) && piece.kind != previz_scene::PieceKind::Box) {
        return std::unexpected(
            prop_refused(piece.id + ": shape and axis belong to a plain piece; a table, door or window draws itself"));
    }
    if (piece.axis && !(piece.shape && runs_along_axis(*piece.shape))) {
        return std::unexpected(prop_refused(piece.id + ": only a cylinder or a cone runs along an axis"));
    }
    if (piece.group) {
        const std::string& g = *piece.group;
        if (g.empty() || g.size() > longest || !std::all_of(g.begin(), g.end(), group_char)) {
            return std::unexpected(
                prop_refused(fmt::format("{}: group must be 1-{} letters, digits, - or _", piece.id, longest)));
        }
    }
    return {};
}

}  // namespace tavik::previz_parts
