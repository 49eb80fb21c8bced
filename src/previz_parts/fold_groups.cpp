#include "previz_parts/fold_groups.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <variant>

namespace tavik::previz_parts {

namespace {

using previz_scene::PartShape;
using previz_scene::PiecePart;
using previz_scene::SetPiece;
using previz_scene::Vec3;

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();  // 2^-52
constexpr std::string_view kNameCut = " \u00B7 ";

bool solid(const SetPiece& p) { return p.group || p.shape || p.axis; }

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

struct Bounds {
    Vec3 min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity()};
    Vec3 max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()};
    // fmin/fmax skip a NaN side, as the bounds must.
    void add(const Vec3& centre, const Vec3& half) {
        for (int i = 0; i < 3; ++i) {
            min[i] = std::fmin(min[i], centre[i] - half[i]);
            max[i] = std::fmax(max[i], centre[i] + half[i]);
        }
    }
};

// One piece of a group as a part in the frame of the group's first piece.
PiecePart part_of(const SetPiece& p, const SetPiece& reference) {
    PiecePart part;
    double delta = p.rotation_y - reference.rotation_y;
    if (std::fabs(delta) <= kEpsilon) delta = 0.0;
    const auto [sx, sy, sz] = p.size;
    const previz_parts::Shape shape = p.shape.value_or(previz_parts::Shape::Box);
    const bool round = shape == Shape::Cylinder || shape == Shape::Cone;
    switch (shape) {
        case Shape::Box: break;
        case Shape::Sphere: part.shape = PartShape::Sphere; break;
        case Shape::Cylinder: part.shape = PartShape::Cylinder; break;
        case Shape::Cone: part.shape = PartShape::Cone; break;
    }
    part.size = p.size;
    if (round && p.axis == Axis::X) {
        part.rotation = Vec3{0.0, delta, -90.0};
        part.size = Vec3{sy, sx, sz};
    } else if (round && p.axis == Axis::Z) {
        part.rotation = Vec3{90.0, delta, 0.0};
        part.size = Vec3{sx, sz, sy};
    } else if (delta != 0.0) {
        part.rotation = Vec3{0.0, delta, 0.0};
    }
    const double dx = p.position[0] - reference.position[0];
    const double dy = p.position[1] - reference.position[1];
    const double dz = p.position[2] - reference.position[2];
    const double t = radians(reference.rotation_y);
    part.position = Vec3{dx * std::cos(t) - dz * std::sin(t), dy + sy / 2.0, dx * std::sin(t) + dz * std::cos(t)};
    part.color = p.color;
    if (std::fabs(p.shade - reference.shade) > kEpsilon) part.shade = p.shade;
    return part;
}

// The piece the parts make, its base centre under the parts' footprint.
SetPiece assembled(std::string id, std::string name, const SetPiece& reference, std::vector<PiecePart> parts,
                   const Bounds& b) {
    const double cx = (b.min[0] + b.max[0]) / 2.0;
    const double cz = (b.min[2] + b.max[2]) / 2.0;
    const double base = b.min[1];
    for (PiecePart& part : parts) {
        part.position[0] -= cx;
        part.position[1] -= base;
        part.position[2] -= cz;
    }
    const double t = radians(reference.rotation_y);
    const Vec3& r = reference.position;
    SetPiece out;
    out.id = std::move(id);
    out.name = std::move(name);
    out.position = Vec3{r[0] + cx * std::cos(t) + cz * std::sin(t), r[1] + base, r[2] - cx * std::sin(t) + cz * std::cos(t)};
    out.size = Vec3{b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]};
    out.rotation_y = reference.rotation_y;
    out.shade = reference.shade;
    out.parts = std::move(parts);
    return out;
}

SetPiece folded(std::string id, std::string name, const std::vector<const SetPiece*>& members) {
    const SetPiece& reference = *members.front();
    std::vector<PiecePart> parts;
    Bounds bounds;
    for (const SetPiece* p : members) {
        parts.push_back(part_of(*p, reference));
        const Vec3& c = parts.back().position;
        bounds.add(c, Vec3{p->size[0] / 2.0, p->size[1] / 2.0, p->size[2] / 2.0});
    }
    return assembled(std::move(id), std::move(name), reference, std::move(parts), bounds);
}

std::string group_name(const std::string& first_member_name) {
    const std::size_t cut = first_member_name.find(kNameCut);
    return cut == std::string::npos ? first_member_name : first_member_name.substr(0, cut);
}

}  // namespace

std::vector<SetPiece> fold_groups(std::vector<SetPiece> pieces) {
    if (std::none_of(pieces.begin(), pieces.end(), solid)) return pieces;
    // A slot is a piece kept or folded alone, or the place of a group.
    std::vector<std::variant<SetPiece, std::string>> slots;
    std::map<std::string, std::vector<const SetPiece*>> groups;
    for (const SetPiece& p : pieces) {
        if (!solid(p)) {
            slots.emplace_back(p);
        } else if (!p.group) {
            slots.emplace_back(folded(p.id, p.name, {&p}));
        } else {
            auto& members = groups[*p.group];
            if (members.empty()) slots.emplace_back(*p.group);
            members.push_back(&p);
        }
    }
    std::vector<SetPiece> out;
    out.reserve(slots.size());
    for (auto& slot : slots) {
        if (auto* piece = std::get_if<SetPiece>(&slot)) {
            out.push_back(std::move(*piece));
            continue;
        }
        const std::string& group = std::get<std::string>(slot);
        const auto& members = groups.at(group);
        out.push_back(folded(group, group_name(members.front()->name), members));
    }
    return out;
}

previz_scene::MadePiece made(std::string_view prop_id, std::string_view prop_name, double prop_shade,
                             const SetPiece& built) {
    previz_scene::MadePiece out;
    out.id = "made_" + std::string(prop_id);
    out.name = std::string(prop_name);
    out.size = built.size;
    out.parts = built.parts.value_or(std::vector<PiecePart>{});
    out.shade = prop_shade;
    return out;
}

}  // namespace tavik::previz_parts
