#include "agent/tools/shot_camera.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tavik::commands::agent_tools::shot_camera {

namespace {

constexpr double kStillZoom = 0.03922071315328133;  // ln 1.04
constexpr double kStillPan = 0.03;

bool camera_holds(const Mapping& m) {
    return std::abs(std::log(m.zoom)) < kStillZoom && std::abs(m.pan_x) < kStillPan && std::abs(m.pan_y) < kStillPan;
}

std::span<const std::uint8_t> camera_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string CameraMove::said() const {
    if (std::holds_alternative<Still>(kind)) return "holds still: no zoom or pan";
    if (std::holds_alternative<Complex>(kind)) return "moves, but not as one zoom or pan: an orbit, a turn or people crossing";
    const Move& m = std::get<Move>(kind);
    std::string out;
    const auto add = [&](std::string phrase) {
        if (!out.empty()) out += " and ";
        out += phrase;
    };
    if (std::abs(std::log(m.zoom)) >= kStillZoom) {
        add(fmt::format("{} {}%", m.zoom > 1 ? "pushes in" : "pulls out", std::lround(std::abs(m.zoom - 1) * 100)));
    }
    if (std::abs(m.pan_x) >= kStillPan) {
        add(fmt::format("{} {}% of the width", m.pan_x < 0 ? "pans right" : "pans left", std::lround(std::abs(m.pan_x) * 100)));
    }
    if (std::abs(m.pan_y) >= kStillPan) {
        add(fmt::format("{} {}% of the height", m.pan_y < 0 ? "tilts down" : "tilts up", std::lround(std::abs(m.pan_y) * 100)));
    }
    return out;
}

double detail(std::span<const std::uint8_t> p, std::uint32_t w, std::uint32_t h) {
    if (w < 2 || h < 2 || p.size() < std::size_t(w) * h) return 0;
    std::uint64_t sum = 0;
    for (std::uint32_t y = 0; y + 1 < h; ++y) {
        for (std::uint32_t x = 0; x + 1 < w; ++x) {
            const int v = p[std::size_t(y) * w + x];
            sum += std::abs(v - int(p[std::size_t(y) * w + x + 1])) + std::abs(v - int(p[std::size_t(y + 1) * w + x]));
        }
    }
    return double(sum) / (2.0 * double(w - 1) * double(h - 1));
}

std::optional<double> cost(std::span<const std::uint8_t> first, std::span<const std::uint8_t> last, std::uint32_t w,
                           std::uint32_t h, const Mapping& m) {
    if (w == 0 || h == 0 || first.size() < std::size_t(w) * h || last.size() < std::size_t(w) * h) return std::nullopt;
    const double cx = (double(w) - 1) / 2;
    const double cy = (double(h) - 1) / 2;
    const double max_u = double(w) - 1;
    const double max_v = double(h) - 1;
    double sum = 0;
    std::size_t counted = 0;
    std::size_t grid = 0;
    for (std::uint32_t y = 0; y < h; y += 2) {
        const double v = cy + (double(y) - cy - m.pan_y * h) / m.zoom;
        for (std::uint32_t x = 0; x < w; x += 2) {
            ++grid;
            const double u = cx + (double(x) - cx - m.pan_x * w) / m.zoom;
            if (!(u >= 0 && u <= max_u && v >= 0 && v <= max_v)) continue;
            const auto x0 = static_cast<std::uint32_t>(u);
            const auto y0 = static_cast<std::uint32_t>(v);
            const std::uint32_t x1 = std::min(x0 + 1, w - 1);
            const std::uint32_t y1 = std::min(y0 + 1, h - 1);
            const double fx = u - x0;
            const double fy = v - y0;
            const auto at = [&](std::uint32_t px, std::uint32_t py) { return double(first[std::size_t(py) * w + px]); };
            const double value = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                                 fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
            sum += std::abs(value - double(last[std::size_t(y) * w + x]));
            ++counted;
        }
    }
    if (2 * counted < grid || counted == 0) return std::nullopt;
    return sum / double(counted);
}

CameraMove camera_move(std::span<const std::uint8_t> first, std::span<const std::uint8_t> last, std::uint32_t w,
                       std::uint32_t h) {
    const std::optional<double> still = cost(first, last, w, h, Mapping{});
    const double limit = still ? 0.7 * *still : 0;
    Mapping best{};
    double best_error = still ? *still : std::numeric_limits<double>::max();
    const auto consider = [&](const Mapping& candidate) {
        const std::optional<double> c = cost(first, last, w, h, candidate);
        if (c && *c < best_error - std::numeric_limits<double>::epsilon()) {
            best = candidate;
            best_error = *c;
        }
    };
    const int rx = static_cast<int>(w / 12);
    const int ry = static_cast<int>(h / 12);
    for (int k = -18; k <= 18; ++k) {
        const double zoom = std::exp(0.02 * k);
        for (int iy = -ry; iy <= ry; ++iy) {
            for (int ix = -rx; ix <= rx; ++ix) consider(Mapping{zoom, 2.0 * ix / w, 2.0 * iy / h});
        }
    }
    for (const auto& [zoom_step, pixel_step] : {std::pair{0.01, 1.0}, std::pair{0.005, 0.5}, std::pair{0.0025, 0.25}}) {
        const Mapping centre = best;
        for (int kz = -1; kz <= 1; ++kz) {
            for (int jx = -1; jx <= 1; ++jx) {
                for (int jy = -1; jy <= 1; ++jy) {
                    consider(Mapping{centre.zoom * std::exp(zoom_step * kz), centre.pan_x + jx * pixel_step / w,
                                     centre.pan_y + jy * pixel_step / h});
                }
            }
        }
    }
    if (camera_holds(best)) return CameraMove{CameraMove::Still{}};
    if (best_error <= limit) return CameraMove{CameraMove::Move{best.zoom, best.pan_x, best.pan_y}};
    return CameraMove{CameraMove::Complex{}};
}

std::optional<CameraMove> shot_camera(const look_shots::Scan& luma, double t0, double t1) {
    const long e = std::lround(10 * t1);
    if (e <= 0 || luma.luma.empty()) return std::nullopt;
    const auto i = static_cast<std::size_t>(std::max(std::lround(10 * t0), 0L));
    const std::size_t j = std::min(static_cast<std::size_t>(e - 1), luma.luma.size() - 1);
    const std::size_t pixels = std::size_t(luma.width) * luma.height;
    if (j < i + 2 || i >= luma.luma.size() || luma.width < 2 || luma.height < 2 || luma.luma[i].size() < pixels ||
        luma.luma[j].size() < pixels) {
        return std::nullopt;
    }
    const auto first = camera_bytes(luma.luma[i]);
    if (detail(first, luma.width, luma.height) < 2) return std::nullopt;
    return camera_move(first, camera_bytes(luma.luma[j]), luma.width, luma.height);
}

}  // namespace tavik::commands::agent_tools::shot_camera
