#include "previz_parts/fold_groups.hpp"

#include "previz_parts/bounds_union.hpp"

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

SetPiece folded_members(std::string id, std::string name, const std::vector<const SetPiece*>& members) {
    const SetPiece& reference = *members.front();
    std::vector<PiecePart> parts;
    BoundsUnion bounds;
    for (const SetPiece* p : members) {
        parts.push_back(part_of(*p, reference));
        const Vec3& c = parts.back().position;
        bounds.add(c, Vec3{p->size[0] / 2.0, p->size[1] / 2.0, p->size[2] / 2.0});
    }
    return assembled(std::move(id), std::move(name), reference.position, std::move(parts), bounds.bounds(),
                     reference.rotation_y, reference.shade);
}

std::string group_name(const std::string& first_member_name) {
    const std::size_t cut = first_member_name.find(kNameCut);
    return cut == std::string::npos ? first_member_name : first_member_name.substr(0, cut);
}

}  // namespace

SetPiece folded(std::string id, std::string name, std::span<const SetPiece> pieces) {
    std::vector<const SetPiece*> members;
    members.reserve(pieces.size());
    for (const SetPiece& p : pieces) members.push_back(&p);
    return folded_members(std::move(id), std::move(name), members);
}

std::vector<SetPiece> fold_groups(std::vector<SetPiece> pieces) {
    if (std::none_of(pieces.begin(), pieces.end(), solid)) return pieces;
    // A slot is a piece kept or folded alone, or the place of a group.
    std::vector<std::variant<SetPiece, std::string>> slots;
    std::map<std::string, std::vector<const SetPiece*>> groups;
    for (const SetPiece& p : pieces) {
        if (!solid(p)) {
            slots.emplace_back(p);
        } else if (!p.group) {
            slots.emplace_back(folded_members(p.id, p.name, {&p}));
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
        out.push_back(folded_members(group, group_name(members.front()->name), members));
    }
    return out;
}

}  // namespace tavik::previz_parts
