#include "previz_scene/grounding.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace tavik::previz_scene {

namespace {

// Closer than this to the floor or a support counts as standing on it.
constexpr double kTolerance = 0.02;
// How far a piece's outline may be from a taller one it leans on.
constexpr double kTouching = 0.05;
// A support's top may be at most this far above the piece's base.
constexpr double kStepUp = 0.3;
// A box this high is hung (a sign, a shelf on a wall), not stood.
constexpr double kHungBox = 2.0;

double base(const SetPiece& p) { return p.position[1]; }
double top(const SetPiece& p) { return p.position[1] + p.size[1]; }

// Kinds that hang, fly, lie flat or are the ground themselves.
bool never_judged(PieceKind kind) {
    switch (kind) {
        case PieceKind::Door:
        case PieceKind::Window:
        case PieceKind::Lamp:
        case PieceKind::Drone:
        case PieceKind::Hill:
        case PieceKind::Water:
        case PieceKind::Sign:
        case PieceKind::Festoon: return true;
        default: return false;
    }
}

bool is_candidate(const SetPiece& q) {
    if (never_judged(q.kind) || q.physics) return false;
    if (q.marks && !q.marks->empty()) return false;  // it moves: its keys say where it is
    return !(q.kind == PieceKind::Box && base(q) >= kHungBox);
}

bool contains_centre(const SetPiece& p, const SetPiece& q) {
    return p.footprint_distance(q.position[0], q.position[2]) == 0.0;
}

// The four corners and four edge midpoints of q's footprint.
std::array<std::array<double, 2>, 8> outline_points(const SetPiece& q) {
    constexpr int kSides[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    const double theta = q.rotation_y * 0.017453292519943295;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double hx = q.size[0] / 2;
    const double hz = q.size[2] / 2;
    std::array<std::array<double, 2>, 8> out{};
    for (int i = 0; i < 8; ++i) {
        const double a = kSides[i][0];
        const double b = kSides[i][1];
        out[i] = {q.position[0] + a * hx * c + b * hz * s, q.position[2] - a * hx * s + b * hz * c};
    }
    return out;
}

bool on_a_slope(const SetPiece& q, std::span<const SetPiece> slopes) {
    for (const SetPiece& r : slopes) {
        if (r.id != q.id && contains_centre(r, q)) return true;
    }
    return false;
}

// Standing inside another piece's volume, as a chair pushed under a table.
bool enclosed(const SetPiece& q, std::span<const SetPiece> set) {
    for (const SetPiece& r : set) {
        if (r.id == q.id) continue;
        if (contains_centre(r, q) && base(r) <= base(q) && top(q) - kTolerance <= top(r)) return true;
    }
    return false;
}

// Tucked against a piece that rises from at most q's middle to at least
// its top.
bool leaning(const SetPiece& q, std::span<const SetPiece> set) {
    const auto points = outline_points(q);
    for (const SetPiece& s : set) {
        if (s.id == q.id) continue;
        if (!(base(s) <= base(q) + q.size[1] / 2 && top(q) <= top(s))) continue;
        for (const auto& [x, z] : points) {
            if (s.footprint_distance(x, z) <= kTouching) return true;
        }
    }
    return false;
}

std::string two_decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

std::vector<std::string> grounding(std::span<const SetPiece> set, std::span<const SetPiece> slopes) {
    std::vector<std::string> notes;
    for (const SetPiece& q : set) {
        if (!is_candidate(q) || on_a_slope(q, slopes) || enclosed(q, set) || leaning(q, set)) continue;
        std::string support = "the floor";
        double support_top = 0.0;
        for (const SetPiece& p : set) {
            if (p.id == q.id || !contains_centre(p, q)) continue;
            if (!(base(p) <= base(q) && top(p) <= base(q) + kStepUp)) continue;
            if (top(p) > support_top) {
                support = p.name;
                support_top = top(p);
            }
        }
        const double gap = base(q) - support_top;
        const std::string at = two_decimals(support_top);
        if (gap > kTolerance) {
            notes.push_back(q.id + " floats " + two_decimals(gap) + " m above " + support + " (its top at " + at +
                            " m): set its position y to " + at + ", or put what holds it under it");
        } else if (gap < -kTolerance) {
            notes.push_back(q.id + " sinks " + two_decimals(-gap) + " m into " + support + " (its top at " + at +
                            " m): set its position y to " + at);
        }
    }
    return notes;
}

}  // namespace tavik::previz_scene
