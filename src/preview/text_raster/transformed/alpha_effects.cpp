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

namespace {

// floor(n ÷ d) for a window sum n ≤ 255 × d by one multiply and shift:
// with inv = ⌊2^40 ÷ d⌋ + 1 the error n × (inv − 2^40 ÷ d) ÷ 2^40 stays
// below 1 ÷ d while 255 × d² < 2^40, so the quotient is exact for every
// divisor below 2^16 (radii up to 32767); wider ones divide.
class WindowDivider {
public:
    explicit WindowDivider(std::uint64_t d) : d_(d), inv_(d < (1u << 16) ? (std::uint64_t(1) << 40) / d + 1 : 0) {}
    std::uint8_t operator()(std::uint64_t n) const {
        return static_cast<std::uint8_t>(inv_ != 0 ? (n * inv_) >> 40 : n / d_);
    }

private:
    std::uint64_t d_;
    std::uint64_t inv_;
};

// The running window sum of moving_average: the same integer results as
// the prefix-sum difference, without a prefix array per line. Sum is wide
// enough for 255 × (2r + 1).
template <typename Sum>
void moving_average_with(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t r) {
    const std::size_t n = std::min(src.size(), dst.size());
    const std::size_t len = src.size();
    if (n == 0) return;
    const WindowDivider divide(2 * std::uint64_t(r) + 1);
    // The window of i is [i − r, i + r] inside the line.
    Sum sum = 0;
    const std::size_t first_end = std::min<std::size_t>(std::size_t(r) + 1, len);
    for (std::size_t k = 0; k < first_end; ++k) sum += src[k];
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] = divide(sum);
        const std::size_t enter = i + std::size_t(r) + 1;
        if (enter < len) sum += src[enter];
        if (i >= r) sum -= src[i - r];
    }
}

bool narrow_sums(std::uint32_t r) { return std::uint64_t(2 * std::uint64_t(r) + 1) * 255 <= UINT32_MAX; }

// moving_average down every column at once, row by row, with one running
// sum per column: the column pass without gathering columns.
template <typename Sum>
void columns_moving_average(const Plane& src, Plane& dst, std::uint32_t width, std::uint32_t height,
                            std::uint32_t r) {
    const WindowDivider divide(2 * std::uint64_t(r) + 1);
    std::vector<Sum> sums(width, 0);
    const std::size_t first_end = std::min<std::size_t>(std::size_t(r) + 1, height);
    for (std::size_t k = 0; k < first_end; ++k) {
        const std::uint8_t* row = src.data() + k * width;
        for (std::uint32_t x = 0; x < width; ++x) sums[x] += row[x];
    }
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* out = dst.data() + y * width;
        for (std::uint32_t x = 0; x < width; ++x) out[x] = divide(sums[x]);
        const std::size_t enter = y + std::size_t(r) + 1;
        if (enter < height) {
            const std::uint8_t* row = src.data() + enter * width;
            for (std::uint32_t x = 0; x < width; ++x) sums[x] += row[x];
        }
        if (y >= r) {
            const std::uint8_t* row = src.data() + (y - r) * width;
            for (std::uint32_t x = 0; x < width; ++x) sums[x] -= row[x];
        }
    }
}

}  // namespace

Plane box_blur(const Plane& plane, std::uint32_t width, std::uint32_t height, std::uint32_t r) {
    if (r == 0) return plane;
    const auto line = [r](std::span<const std::uint8_t> s, std::span<std::uint8_t> d) { moving_average(s, d, r); };
    Plane rows(plane.size());
    for_each_row(plane, rows, width, height, line);
    Plane out(plane.size());
    if (narrow_sums(r)) {
        columns_moving_average<std::uint32_t>(rows, out, width, height, r);
    } else {
        columns_moving_average<std::uint64_t>(rows, out, width, height, r);
    }
    return out;
}

void moving_average(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::uint32_t r) {
    if (narrow_sums(r)) {
        moving_average_with<std::uint32_t>(src, dst, r);
    } else {
        moving_average_with<std::uint64_t>(src, dst, r);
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

ShadowWindow shadow_window(const std::uint8_t* values, std::size_t step, std::uint32_t width,
                           std::uint32_t height, const PlaneBox& drawn, std::int64_t dx, std::int64_t dy,
                           std::uint8_t passes, float radius) {
    ShadowWindow out;
    if (drawn.empty()) return out;
    const std::int64_t w = width, h = height;
    // Where the drawn box lands, inside the plane.
    const std::int64_t sx0 = std::max<std::int64_t>(drawn.x0 + dx, 0), sx1 = std::min<std::int64_t>(drawn.x1 + dx, w);
    const std::int64_t sy0 = std::max<std::int64_t>(drawn.y0 + dy, 0), sy1 = std::min<std::int64_t>(drawn.y1 + dy, h);
    if (sx0 >= sx1 || sy0 >= sy1) return out;
    // Every blur pass spreads the shadow by its radius, and no further.
    std::int64_t reach = passes;
    if (radius > 0) {
        for (const std::uint32_t r : gaussian_box_radii(radius)) reach += r;
    }
    out.box.x0 = std::uint32_t(std::max<std::int64_t>(sx0 - reach, 0));
    out.box.x1 = std::uint32_t(std::min<std::int64_t>(sx1 + reach, w));
    out.box.y0 = std::uint32_t(std::max<std::int64_t>(sy0 - reach, 0));
    out.box.y1 = std::uint32_t(std::min<std::int64_t>(sy1 + reach, h));
    const std::uint32_t bw = out.box.x1 - out.box.x0, bh = out.box.y1 - out.box.y0;
    out.plane.assign(std::size_t(bw) * bh, 0);
    for (std::int64_t ty = sy0; ty < sy1; ++ty) {
        const std::int64_t y = ty - dy;
        for (std::int64_t tx = sx0; tx < sx1; ++tx) {
            out.plane[std::size_t(ty - out.box.y0) * bw + std::size_t(tx - out.box.x0)] =
                values[std::size_t(y * w + (tx - dx)) * step];
        }
    }
    // Zeros all round the shadow inside the window, as in the whole plane:
    // the blurs give the window the same values the whole plane would get.
    apply_blurs(out.plane, bw, bh, passes, radius);
    return out;
}

Plane cast_shadow(const Plane& coverage, std::uint32_t width, std::uint32_t height, float offset_x,
                  float offset_y, float blur) {
    Plane shadow(coverage.size(), 0);
    if (coverage.size() < std::size_t(width) * height) return shadow;
    // The box of what the plane holds.
    PlaneBox drawn{width, height, 0, 0};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (coverage[std::size_t(y) * width + x] == 0) continue;
            drawn.x0 = std::min(drawn.x0, x);
            drawn.x1 = std::max(drawn.x1, x + 1);
            drawn.y0 = std::min(drawn.y0, y);
            drawn.y1 = y + 1;
        }
    }
    const ShadowWindow window = shadow_window(coverage.data(), 1, width, height, drawn, pixel_offset(offset_x),
                                              pixel_offset(offset_y), 0, blur / 2);
    const std::uint32_t bw = window.box.x1 - window.box.x0;
    for (std::uint32_t y = window.box.y0; y < window.box.y1; ++y) {
        std::copy_n(window.plane.data() + std::size_t(y - window.box.y0) * bw, bw,
                    shadow.data() + std::size_t(y) * width + window.box.x0);
    }
    return shadow;
}

void cast_shadow_onto(std::span<std::uint8_t> canvas, std::span<const std::uint8_t> drawn, std::uint32_t width,
                      std::uint32_t height, const PlaneBox& drawn_box, float offset_x, float offset_y, float blur,
                      const utils::color::Rgba& colour) {
    const std::size_t bytes = std::size_t(width) * height * 4;
    if (drawn.size() < bytes || canvas.size() < bytes) return;
    const PlaneBox box{std::min(drawn_box.x0, width), std::min(drawn_box.y0, height), std::min(drawn_box.x1, width),
                       std::min(drawn_box.y1, height)};
    const ShadowWindow window = shadow_window(drawn.data() + 3, 4, width, height, box, pixel_offset(offset_x),
                                              pixel_offset(offset_y), 0, blur / 2);
    composite_color_bgra_at(canvas, width, window.box, window.plane, colour);
}

namespace {

// The source-over of one colour, tabled per coverage value: f, the source
// lanes × f × 255 and 1 − f are the same float operations per pixel
// whatever the pixel, so a pixel's result is add + byte × keep as before.
struct ColourOver {
    float keep[256];
    float add[4][256];

    explicit ColourOver(const utils::color::Rgba& colour) {
        const float alpha = clamp01(colour.alpha);
        const float source[4] = {clamp01(colour.blue), clamp01(colour.green), clamp01(colour.red), 1.0f};
        for (int cov = 0; cov < 256; ++cov) {
            const float f = alpha * float(cov) / 255.0f;
            keep[cov] = 1.0f - f;
            for (int c = 0; c < 4; ++c) add[c][cov] = source[c] * f * 255.0f;
        }
        drawn = alpha > 0;
    }

    // Rounded half away from zero: the mix is never negative, so the
    // truncation plus the rounding of its (exact) fraction is std::round.
    static std::uint8_t rounded(float mixed) {
        const auto whole = static_cast<std::uint32_t>(mixed);
        const std::uint32_t up = whole + (mixed - float(whole) >= 0.5f ? 1u : 0u);
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(up, 255));
    }

    void apply(std::uint8_t* pixels, const std::uint8_t* coverage, std::size_t n) const {
        if (!drawn) return;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t cov = coverage[i];
            if (cov == 0) continue;
            std::uint8_t* p = pixels + i * 4;
            const float k = keep[cov];
            for (int c = 0; c < 4; ++c) p[c] = rounded(add[c][cov] + float(p[c]) * k);
        }
    }

    bool drawn = false;
};

}  // namespace

void composite_color_bgra(std::span<std::uint8_t> canvas, std::span<const std::uint8_t> coverage,
                          const utils::color::Rgba& colour) {
    const std::size_t n = std::min(canvas.size() / 4, coverage.size());
    ColourOver(colour).apply(canvas.data(), coverage.data(), n);
}

void composite_color_bgra_at(std::span<std::uint8_t> canvas, std::uint32_t canvas_width, const PlaneBox& box,
                             std::span<const std::uint8_t> coverage, const utils::color::Rgba& colour) {
    if (box.empty()) return;
    const ColourOver over(colour);
    const std::size_t w = box.x1 - box.x0;
    for (std::uint32_t y = box.y0; y < box.y1; ++y) {
        const std::size_t at = (std::size_t(y) * canvas_width + box.x0) * 4;
        const std::size_t from = std::size_t(y - box.y0) * w;
        if (at + w * 4 > canvas.size() || from + w > coverage.size()) return;
        over.apply(canvas.data() + at, coverage.data() + from, w);
    }
}

PlaneBox nonzero_box(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
    PlaneBox box{width, height, 0, 0};
    if (bgra.size() < std::size_t(width) * height * 4) return {};
    const auto transparent = [](const std::uint8_t* pixel) { return pixel[3] == 0; };
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bgra.data() + std::size_t(y) * width * 4;
        // Only the columns outside the box found so far need looking at.
        std::uint32_t x = 0;
        const std::uint32_t left_limit = std::min(box.x0, width);
        while (x < left_limit && transparent(row + x * 4)) ++x;
        std::uint32_t last = width;
        const std::uint32_t right_limit = std::max(box.x1, x);
        while (last > right_limit && transparent(row + (last - 1) * 4)) --last;
        bool any = x < left_limit || last > right_limit;
        if (!any) {
            // Nothing outside the box: the row counts if anything inside it is drawn.
            for (std::uint32_t k = box.x0; k < box.x1 && !any; ++k) any = !transparent(row + k * 4);
        }
        if (!any) continue;
        if (x < left_limit) box.x0 = x;
        if (last > right_limit) box.x1 = last;
        box.y0 = std::min(box.y0, y);
        box.y1 = y + 1;
    }
    return box.empty() ? PlaneBox{} : box;
}

}  // namespace tavik::preview::text_raster::transformed
