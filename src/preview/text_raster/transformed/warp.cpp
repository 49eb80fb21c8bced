#include "preview/text_raster/transformed/warp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "preview/text_raster/transformed/matrix.hpp"
#include "preview/text_raster/transformed/rasterize_2d.hpp"

namespace tavik::preview::text_raster::transformed::warp {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kRadians = std::numbers::pi / 180;

std::uint8_t rounded_byte(double value) { return std::uint8_t(std::clamp(std::round(value), 0.0, 255.0)); }

}  // namespace

double camera_distance(const ActiveTextLayer& layer, const TextRunSpec& run) {
    const double res = run.perspective_play_res_y;
    if (!(res > 0) || layer.frame_height == 0) return 312.5;
    const double d = 312.5 * double(layer.frame_height) / res;
    if (!std::isfinite(d)) return 312.5;
    return std::max(d, kEpsilon);
}

std::expected<CaptionBitmap, MetalPreviewError> warp_run(CaptionBitmap flat, const ActiveTextLayer& layer,
                                                         const TextRunSpec& run) {
    double cx = flat.anchor_x;
    double cy = flat.anchor_y;
    if (const auto& org = layer.ass_origin) {
        const double sw = org->play_res_x;
        const double sh = org->play_res_y;
        if (std::isfinite(org->x) && std::isfinite(org->y) && std::isfinite(sw) && sw > 0 && std::isfinite(sh) &&
            sh > 0) {
            cx = flat.anchor_x + double(org->x) * layer.frame_width / sw - layer.center_x;
            cy = flat.anchor_y + double(org->y) * layer.frame_height / sh - layer.center_y;
        }
    }
    const double d = camera_distance(layer, run);
    const double rx = run.rotation_x * kRadians;
    const double ry = run.rotation_y * kRadians;
    const auto project = [&](double x, double y) {
        const double dx = x - cx, dy = y - cy;
        const double X = dx * std::cos(ry) + dy * std::sin(rx) * std::sin(ry);
        const double Y = dy * std::cos(rx);
        const double Z = d + dx * std::sin(ry) - dy * std::sin(rx) * std::cos(ry);
        if (std::isfinite(Z) && std::fabs(Z) > kEpsilon) return std::pair{cx + X * d / Z, cy + Y * d / Z};
        return std::pair{cx, cy};
    };
    const double w = flat.width, h = flat.height;
    double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL;
    for (auto [x, y] : {project(0, 0), project(w, 0), project(0, h), project(w, h)}) {
        lo_x = std::fmin(lo_x, x);
        lo_y = std::fmin(lo_y, y);
        hi_x = std::fmax(hi_x, x);
        hi_y = std::fmax(hi_y, y);
    }
    // The frame's top-left corner in bitmap coordinates (f32 as measured).
    const float frame_left = flat.anchor_x - layer.center_x;
    const float frame_top = flat.anchor_y - layer.center_y;
    const double min_x = std::fmax(std::floor(lo_x), std::floor(frame_left));
    const double min_y = std::fmax(std::floor(lo_y), std::floor(frame_top));
    const double max_x = std::fmin(std::ceil(hi_x), std::ceil(double(layer.frame_width) + frame_left));
    const double max_y = std::fmin(std::ceil(hi_y), std::ceil(double(layer.frame_height) + frame_top));
    if (!(max_x > min_x) || !(max_y > min_y)) {
        return CaptionBitmap{{0, 0, 0, 0}, 1, 1, flat.anchor_x, flat.anchor_y};
    }
    auto out_w = checked_canvas_side("perspective width", std::fmax(std::ceil(max_x - min_x), 1.0));
    if (!out_w) return std::unexpected(out_w.error());
    auto out_h = checked_canvas_side("perspective height", std::fmax(std::ceil(max_y - min_y), 1.0));
    if (!out_h) return std::unexpected(out_h.error());

    CaptionBitmap out;
    out.width = *out_w;
    out.height = *out_h;
    out.pixels.assign(std::size_t(*out_w) * *out_h * 4, 0);
    const WarpParams params{0, run.rotation_x, run.rotation_y, cx, cy, d, min_x, min_y, max_x, max_y};
    const double last_x = flat.width > 0 ? double(flat.width - 1) : 0.0;
    const double last_y = flat.height > 0 ? double(flat.height - 1) : 0.0;
    const std::uint8_t* src = flat.pixels.data();
    const auto at = [&](std::size_t x, std::size_t y) { return src + (y * flat.width + x) * 4; };
    for (std::uint32_t r = 0; r < out.height; ++r) {
        for (std::uint32_t k = 0; k < out.width; ++k) {
            const auto point = matrix::unproject_point(params, min_x + k + 0.5, min_y + r + 0.5);
            if (!point) continue;
            const double sx = point->first - 0.5;
            const double sy = point->second - 0.5;
            if (!(sx >= 0 && sy >= 0 && sx <= last_x && sy <= last_y)) continue;  // NaN fails too
            const auto x0 = std::size_t(std::floor(sx));
            const auto y0 = std::size_t(std::floor(sy));
            const std::size_t x1 = std::min<std::size_t>(x0 + 1, std::size_t(last_x));
            const std::size_t y1 = std::min<std::size_t>(y0 + 1, std::size_t(last_y));
            const double fx = sx - double(x0);
            const double fy = sy - double(y0);
            std::uint8_t* dst = out.pixels.data() + (std::size_t(r) * out.width + k) * 4;
            for (int c = 0; c < 4; ++c) {
                const double top = (1 - fx) * at(x0, y0)[c] + fx * at(x1, y0)[c];
                const double bottom = (1 - fx) * at(x0, y1)[c] + fx * at(x1, y1)[c];
                dst[c] = rounded_byte((1 - fy) * top + fy * bottom);
            }
        }
    }
    out.anchor_x = float(double(flat.anchor_x) - min_x);
    out.anchor_y = float(double(flat.anchor_y) - min_y);
    return out;
}

}  // namespace tavik::preview::text_raster::transformed::warp
