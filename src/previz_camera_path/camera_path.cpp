#include "previz_camera_path/camera_path.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tavik::previz_camera_path {

namespace {

enum class Move { Pan, Tilt, Orbit, WhipPan, Crane, ZoomIn, ZoomOut, DollyIn, DollyOut, DollyZoom, CrashZoom };

struct MoveKind {
    std::string_view name;
    Move move;
    std::optional<double> turn;  // degrees when the kind turns
};

constexpr std::array<MoveKind, 11> kMoveKinds{{
    {"pan", Move::Pan, 60.0},
    {"tilt", Move::Tilt, 30.0},
    {"orbit", Move::Orbit, 360.0},
    {"whip-pan", Move::WhipPan, 90.0},
    {"crane", Move::Crane, std::nullopt},
    {"zoom-in", Move::ZoomIn, std::nullopt},
    {"zoom-out", Move::ZoomOut, std::nullopt},
    {"dolly-in", Move::DollyIn, std::nullopt},
    {"dolly-out", Move::DollyOut, std::nullopt},
    {"dolly-zoom", Move::DollyZoom, std::nullopt},
    {"crash-zoom", Move::CrashZoom, std::nullopt},
}};

constexpr double kMaxTurn = 720.0;
constexpr double kMinFocal = 4.0;
constexpr double kMaxFocal = 1200.0;
constexpr double kMaxPathFps = 240.0;
constexpr double kMaxFrame = 4294967295.0;
constexpr double kMinStandOff = 0.01;

const MoveKind* find_move(std::string_view name) {
    for (const MoveKind& k : kMoveKinds) {
        if (k.name == name) return &k;
    }
    return nullptr;
}

bool all_finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

double smoothstep(double p) { return p * p * (3.0 - 2.0 * p); }

// The horizontal offset (x, z) turned by `a` radians about the vertical.
std::array<double, 2> turned(double x, double z, double a) {
    return {x * std::cos(a) + z * std::sin(a), -x * std::sin(a) + z * std::cos(a)};
}

struct PathShape {
    Move move;
    double theta = 0;  // radians
    double duration = 0;
    Vec3 offset{};
    double dist = 0;
    double hdist = 0;
};

CameraKey moved(const PathShape& s, const CameraPose& pose, double e, double elapsed) {
    CameraKey key{0, pose.position, pose.target, pose.focal};
    const auto [dx, dy, dz] = s.offset;
    const Vec3& p = pose.position;
    const Vec3& t = pose.target;
    switch (s.move) {
        case Move::Pan:
        case Move::WhipPan: {
            double turn = e;
            if (s.move == Move::WhipPan) {
                const double w = std::min(0.4 * s.duration, 0.3);
                turn = smoothstep(std::clamp((elapsed - (s.duration - w)) / w, 0.0, 1.0));
            }
            const auto [x, z] = turned(dx, dz, turn * s.theta);
            key.target = Vec3{p[0] + x, t[1], p[2] + z};
            break;
        }
        case Move::Tilt: {
            const double phi = std::atan2(dy, s.hdist) + e * s.theta;
            const bool level = s.hdist <= 1e-9;
            const double ux = level ? 0.0 : dx / s.hdist;
            const double uz = level ? 1.0 : dz / s.hdist;
            key.target = Vec3{p[0] + s.dist * std::cos(phi) * ux, p[1] + s.dist * std::sin(phi),
                              p[2] + s.dist * std::cos(phi) * uz};
            break;
        }
        case Move::Orbit: {
            const auto [x, z] = turned(dx, dz, e * s.theta);
            key.position = Vec3{t[0] - x, p[1], t[2] - z};
            break;
        }
        case Move::Crane: key.position[1] = p[1] + 2.0 * e; break;
        case Move::DollyIn:
        case Move::DollyOut: {
            const double k = s.move == Move::DollyIn ? 0.35 * e : -0.35 * e;
            key.position = Vec3{p[0] + k * dx, p[1] + k * dy, p[2] + k * dz};
            break;
        }
        case Move::ZoomIn: key.focal = std::min(pose.focal * (1.0 + e), kMaxFocal); break;
        case Move::ZoomOut: key.focal = std::max(pose.focal * (1.0 - 0.5 * e), kMinFocal); break;
        case Move::DollyZoom:
            key.position = Vec3{t[0] - (1.0 + e) * dx, t[1] - (1.0 + e) * dy, t[2] - (1.0 + e) * dz};
            key.focal = std::min(pose.focal * (1.0 + e), kMaxFocal);
            break;
        case Move::CrashZoom: {
            const double c = std::min(0.4 * s.duration, 0.35);
            const double q = std::min(elapsed / c, 1.0);
            const double rise = 1.0 - std::pow(1.0 - q, 3.0);
            key.focal = std::min(pose.focal * (1.0 + 2.0 * rise), kMaxFocal);
            break;
        }
    }
    return key;
}

}  // namespace

std::optional<double> default_turn(std::string_view kind) {
    const MoveKind* k = find_move(kind);
    return k ? k->turn : std::nullopt;
}

std::expected<std::vector<CameraKey>, std::string> camera_path(std::string_view kind, const CameraPose& pose,
                                                              std::optional<double> degrees, double in, double out,
                                                              double fps) {
    const MoveKind* k = find_move(kind);
    if (!k) return std::unexpected("Unknown camera preset");
    double turn = 0;
    if (k->turn) {
        turn = degrees.value_or(*k->turn);
        if (!(std::isfinite(turn) && turn != 0.0 && std::fabs(turn) <= kMaxTurn)) {
            return std::unexpected("A turn is -720 to 720 degrees and not 0");
        }
    } else if (degrees) {
        return std::unexpected("Only an orbit, a pan, a tilt or a whip pan turns by degrees");
    }
    const bool clock_ok = std::isfinite(in) && std::isfinite(out) && std::isfinite(fps) && fps > 0.0 &&
                          fps <= kMaxPathFps && in >= 0.0 && out > in && out * fps <= kMaxFrame;
    const bool pose_ok = all_finite(pose.position) && all_finite(pose.target) && std::isfinite(pose.focal) &&
                         pose.focal >= kMinFocal && pose.focal <= kMaxFocal;
    if (!clock_ok || !pose_ok) return std::unexpected("Invalid camera preset clock or pose");
    // Both fit in 32 bits: out × fps is at most 2^32 − 1 and in < out.
    const auto first = static_cast<std::int64_t>(std::ceil(in * fps));
    const auto last = static_cast<std::int64_t>(std::ceil(out * fps)) - 1;
    if (!(last > first)) return std::unexpected("Camera motion needs at least two shot frames");
    PathShape shape{k->move, turn * std::numbers::pi / 180.0, 0, {}, 0, 0};
    for (int i = 0; i < 3; ++i) shape.offset[i] = pose.target[i] - pose.position[i];
    shape.dist = std::hypot(shape.offset[0], shape.offset[1], shape.offset[2]);
    shape.hdist = std::hypot(shape.offset[0], shape.offset[2]);
    if (shape.dist < kMinStandOff || (k->move == Move::Orbit && shape.hdist < kMinStandOff)) {
        return std::unexpected("Camera must stand away from its target");
    }
    const auto span = static_cast<double>(last - first);
    shape.duration = span / fps;
    const std::int64_t steps = std::min<std::int64_t>(last - first, kMaxSteps);
    std::vector<CameraKey> keys;
    keys.reserve(static_cast<std::size_t>(steps) + 1);
    for (std::int64_t i = 0; i <= steps; ++i) {
        // std::round takes halves away from zero.
        const double frame = std::round(static_cast<double>(i) * span / static_cast<double>(steps));
        CameraKey key{0, pose.position, pose.target, pose.focal};
        if (i > 0) key = moved(shape, pose, smoothstep(std::min(frame / span, 1.0)), frame / fps);
        key.t = (static_cast<double>(first) + frame) / fps;
        keys.push_back(key);
    }
    return keys;
}

}  // namespace tavik::previz_camera_path
