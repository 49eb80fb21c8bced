#include "preview/text_raster/transformed/alpha_effects.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::preview::text_raster::transformed {

namespace {

// Runs `line` over every column of a plane through two scratch lines.
template <typename F>
void for_each_column(const Plane& src, Plane& dst, std::uint32_t width, std::uint32_t height, F line) {
    std::vector<std::uint8_t> in(height), out(height);
    for (std::uint32_t x = 0; x < width; ++x) {
        for (std::uint32_t y = 0; y < height; ++y) in[y] = src[std::size_t(y) * width + x];
        line(std::span<const std::uint8_t>(in), std::span<std::uint8_t>(out));
        for (std::uint32_t y = 0; y < height; ++y) dst[std::size_t(y) * width + x] = out[y];
    }
}

template <typename F>
void for_each_row(const Plane& src, Plane& dst, std::uint32_t width, std::uint32_t height, F line) {
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t at = std::size_t(y) * width;
        line(std::span<const std::uint8_t>(src.data() + at, width), std::span<std::uint8_t>(dst.data() + at, width));
    }
}

float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

}  // namespace

Plane alpha_from_bgra(std::span<const std::uint8_t> bgra) {
    Plane plane(bgra.size() / 4);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = bgra[i * 4 + 3];
    return plane;
}

std::array<std::uint32_t, 3> gaussian_box_radii(float radius) {
    if (!(radius > 0)) return {0, 0, 0};
    const double sigma = std::min(double(radius), 100.0);
    auto n = static_cast<std::int64_t>(std::floor(std::sqrt(sigma * sigma * 12.0 / 3.0 + 1.0)));
    if (n % 2 == 0) n = n < 3 ? 1 : n - 1;
    const double nd = double(n);
    const double ideal = (12.0 * sigma * sigma - 3.0 * nd * nd - 12.0 * nd - 9.0) / (-4.0 * nd - 4.0);
    const auto m = std::clamp<std::int64_t>(std::llround(ideal), 0, 3);
    std::array<std::uint32_t, 3> radii{};
    for (std::int64_t k = 0; k < 3; ++k) radii[k] = std::uint32_t(k < m ? (n - 1) / 2 : (n + 1) / 2);
    return radii;
}

void apply_blurs(Plane& plane, std::uint32_t width, std::uint32_t height, std::uint8_t passes, float radius) {
    if (radius > 0) {
        for (const std::uint32_t r : gaussian_box_radii(radius)) plane = box_blur(plane, width, height, r);
    }
    for (std::uint8_t i = 0; i < passes; ++i) plane = box_blur(plane, width, height, 1);
}

Plane box_blur(const Plane& plane, std::uint32_t width, std::uint32_t height, std::uint32_t r) {
    if (r == 0) return plane;
    const auto line = [r](std::span<const std::uint8_t> s, std::span<std::uint8_t> d) { moving_average(s, d, r); };
    Plane rows(plane.size());
    for_each_row(plane, rows, width, height, line);
    Plane out(plane.size());
    for_each_column(rows, out, width, height, line);
    return out;
}

void moving_average(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t r) {
    const std::int64_t n = std::int64_t(src.size());
    // 64-bit sums: a line of any length cannot overflow them.
    std::vector<std::uint64_t> prefix(src.size() + 1, 0);
    for (std::int64_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + src[k];
    const std::int64_t rr = r;
    const std::uint64_t divisor = 2 * std::uint64_t(r) + 1;
    for (std::int64_t i = 0; i < n && i < std::int64_t(dst.size()); ++i) {
        const std::int64_t hi = std::min(i + rr + 1, n);
        const std::int64_t lo = std::max<std::int64_t>(i - rr, 0);
        dst[i] = static_cast<std::uint8_t>((prefix[hi] - prefix[lo]) / divisor);
    }
}

void sliding_max(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t r) {
    const std::size_t n = src.size();
    if (n == 0) return;
    // The line padded with r zeros each side; window j covers padded
    // [j, j + 2r]. The queue holds candidate indices, values decreasing.
    // A radius of n or more already spans the whole line from every j, so
    // it is held there rather than padding by it.
    const std::size_t pad = std::min<std::size_t>(r, n);
    const std::size_t total = n + 2 * pad;
    const auto value = [&](std::size_t k) -> std::uint8_t { return k < pad || k >= pad + n ? 0 : src[k - pad]; };
    std::vector<std::size_t> queue(total);
    std::size_t head = 0, tail = 0;
    const std::size_t window = 2 * pad + 1;
    for (std::size_t k = 0; k < total; ++k) {
        const std::uint8_t v = value(k);
        while (tail > head && value(queue[tail - 1]) <= v) --tail;
        queue[tail++] = k;
        if (k + 1 < window) continue;
        const std::size_t j = k + 1 - window;  // the window [j, k]
        while (queue[head] < j) ++head;
        if (j < dst.size() && j < n) dst[j] = value(queue[head]);
    }
}

Plane dilate(const Plane& plane, std::uint32_t width, std::uint32_t height, std::uint32_t rx, std::uint32_t ry) {
    Plane rows = plane;
    if (rx > 0) {
        for_each_row(plane, rows, width, height,
                     [rx](std::span<const std::uint8_t> s, std::span<std::uint8_t> d) { sliding_max(s, d, rx); });
    }
    if (ry == 0) return rows;
    Plane out(plane.size());
    for_each_column(rows, out, width, height,
                    [ry](std::span<const std::uint8_t> s, std::span<std::uint8_t> d) { sliding_max(s, d, ry); });
    return out;
}

Plane shifted(const Plane& plane, std::uint32_t width, std::uint32_t height, std::int64_t dx, std::int64_t dy) {
    Plane out(plane.size(), 0);
    const std::int64_t w = width, h = height;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int64_t ty = y + dy;
        if (ty < 0 || ty >= h) continue;
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t tx = x + dx;
            if (tx < 0 || tx >= w) continue;
            out[std::size_t(ty * w + tx)] = plane[std::size_t(y * w + x)];
        }
    }
    return out;
}

namespace {

// Offsets beyond any plane side are the same as any larger one; holding
// them keeps the conversion defined for every float.
std::int64_t pixel_offset(float offset) {
    if (std::isnan(offset)) return 0;
    return std::llround(std::clamp(double(offset), -1e12, 1e12));
}

}  // namespace

Plane cast_shadow(const Plane& coverage, std::uint32_t width, std::uint32_t height, float offset_x,
                  float offset_y, float blur) {
    Plane shadow = shifted(coverage, width, height, pixel_offset(offset_x), pixel_offset(offset_y));
    apply_blurs(shadow, width, height, 0, blur / 2);
    return shadow;
}

void composite_color_bgra(std::span<std::uint8_t> canvas, std::span<const std::uint8_t> coverage,
                          const utils::color::Rgba& colour) {
    const std::size_t n = std::min(canvas.size() / 4, coverage.size());
    const float alpha = clamp01(colour.alpha);
    const float source[4] = {clamp01(colour.blue), clamp01(colour.green), clamp01(colour.red), 1.0f};
    for (std::size_t i = 0; i < n; ++i) {
        const float f = alpha * float(coverage[i]) / 255.0f;
        if (!(f > 0)) continue;
        for (std::size_t c = 0; c < 4; ++c) {
            std::uint8_t& byte = canvas[i * 4 + c];
            const float mixed = std::round(source[c] * f * 255.0f + float(byte) * (1.0f - f));
            byte = static_cast<std::uint8_t>(std::clamp(mixed, 0.0f, 255.0f));
        }
    }
}

}  // namespace tavik::preview::text_raster::transformed
