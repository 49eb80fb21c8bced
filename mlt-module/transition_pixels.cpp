// The in-place transition kinds: coverage, dips and dissolves on 8-bit and
// 16-bit RGBA and on packed YUYV.
#include "transition_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

double smoothstep(double t) {
    t = clamp01(t);
    return t * t * (3.0 - 2.0 * t);
}

uint32_t hash3(uint32_t x, uint32_t y, uint32_t s) {
    uint32_t v = (x * 2654435761u) ^ (y * 2246822519u) ^ (s * 3266489917u);
    v ^= v >> 16;
    v *= 2146121005u;
    v ^= v >> 15;
    v *= 2221713035u;
    v ^= v >> 16;
    return v;
}

bool clock_covered(int x, int y, int width, int height, double progress) {
    const float u = static_cast<float>(x) - static_cast<float>(width) / 2.0f;
    const float v = static_cast<float>(height) / 2.0f - static_cast<float>(y);
    const float angle = static_cast<float>(2.0 * kPi * progress);
    const float s = std::sin(angle);
    const float k = std::cos(angle);
    const bool right = u > 0.0f || (u == 0.0f && v >= 0.0f);
    const bool passed = u * k - v * s <= 0.0f;
    return progress <= 0.5 ? (right && passed) : (right || passed);
}

double dissolve_grid_coverage(int x, int y, int width, int height, double progress) {
    const int64_t x0 = static_cast<int64_t>(x) * 1920 / width;
    const int64_t x1 = std::max(x0 + 1, (static_cast<int64_t>(x) * 1920 + 1920) / width);
    const int64_t y0 = static_cast<int64_t>(y) * 1080 / height;
    const int64_t y1 = std::max(y0 + 1, (static_cast<int64_t>(y) * 1080 + 1080) / height);
    const double threshold = progress * 16777216.0;
    int64_t covered = 0;
    for (int64_t gy = y0; gy < y1; ++gy) {
        for (int64_t gx = x0; gx < x1; ++gx) {
            if (static_cast<double>(hash3(static_cast<uint32_t>(gx), static_cast<uint32_t>(gy), 6100304u) >> 8) <
                threshold) {
                ++covered;
            }
        }
    }
    return static_cast<double>(covered) / static_cast<double>((x1 - x0) * (y1 - y0));
}

bool in_place_kind(int kind) {
    return (kind >= 1 && kind <= 10) || (kind >= 28 && kind <= 32) || kind == 34 || kind == 35 || kind == 37 ||
           kind == 38;
}

// Coverage that depends on the column alone or on the row alone is worked
// out once per column or once per row.
class CoverageCache {
public:
    CoverageCache(int kind, int width, int height, double progress)
        : kind_(kind), width_(width), height_(height), progress_(progress) {
        if (kind == 1 || kind == 2 || kind == 29) {
            columns_.resize(static_cast<size_t>(width));
            for (int x = 0; x < width; ++x) {
                columns_[static_cast<size_t>(x)] = tavik::module::geometric_coverage(kind, x, 0, width, height, progress);
            }
        }
        by_row_ = kind == 3 || kind == 4 || kind == 30;
    }
    void start_row(int y) {
        y_ = y;
        if (by_row_) {
            row_ = tavik::module::geometric_coverage(kind_, 0, y, width_, height_, progress_);
        }
    }
    double at(int x) const {
        if (!columns_.empty()) {
            return columns_[static_cast<size_t>(x)];
        }
        if (by_row_) {
            return row_;
        }
        return tavik::module::geometric_coverage(kind_, x, y_, width_, height_, progress_);
    }

private:
    int kind_;
    int width_;
    int height_;
    double progress_;
    std::vector<double> columns_;
    bool by_row_ = false;
    double row_ = 0.0;
    int y_ = 0;
};

bool yuv_coverage_kind(int kind) { return (kind >= 1 && kind <= 7) || (kind >= 28 && kind <= 31) || kind == 35; }

template <typename T>
constexpr double kMax = sizeof(T) == 1 ? 255.0 : 65535.0;

template <typename T>
T quantise(double v) {
    return static_cast<T>(std::floor(clamp01(v) * kMax<T> + 0.5));
}

// The 8-bit code of a channel of either depth.
template <typename T>
int code8(T c) {
    if constexpr (sizeof(T) == 1) {
        return c;
    } else {
        return static_cast<int>(std::floor(c / 257.0 + 0.5));
    }
}

// One colour channel of B over A at weight c; the film dissolve mixes in
// gamma 2.4 light.
double blend_channel(double a, double b, double c, int kind) {
    if (kind == 32) {
        return std::pow((1.0 - c) * std::pow(a, 2.4) + c * std::pow(b, 2.4), 0.4166666666666667);
    }
    return (1.0 - c) * a + c * b;
}

double blend_alpha(double alpha_a, double c) { return alpha_a + c * (1.0 - alpha_a); }

template <typename T>
void mix_pixel(T* a, const T* b, double progress, int kind, double coverage) {
    const double q = 1.0 - progress;
    double av[4];
    double bv[4];
    for (int i = 0; i < 4; ++i) {
        av[i] = a[i] / kMax<T>;
        bv[i] = b[i] / kMax<T>;
    }
    const double alpha_a = av[3];
    const double alpha_b = bv[3];
    if (kind == 8 || kind == 9) {
        const double w = kind == 9 ? 1.0 : 0.0;
        const double m = smoothstep((q - 0.8) / 0.19999999999999996);
        const double h = smoothstep((q - 0.2) / 0.8);
        for (int i = 0; i < 3; ++i) {
            const double toward = av[i] * m + w * (1.0 - m);
            const double from = w * h + bv[i] * (1.0 - h);
            a[i] = quantise<T>(q * toward + progress * from);
        }
        a[3] = quantise<T>(std::max(alpha_a, alpha_b));
        return;
    }
    if (kind == 34) {
        for (int i = 0; i < 3; ++i) {
            a[i] = quantise<T>(progress <= 0.5 ? av[i] + 2.0 * progress * bv[i] : bv[i] + 2.0 * q * av[i]);
        }
        a[3] = quantise<T>(q * alpha_a + progress * alpha_b);
        return;
    }
    const double c = coverage * alpha_b;
    for (int i = 0; i < 3; ++i) {
        a[i] = quantise<T>(blend_channel(av[i], bv[i], c, kind));
    }
    a[3] = quantise<T>(blend_alpha(alpha_a, c));
}

// The dissolves at one fixed weight c over an opaque B, exact to the
// floating-point mix: the gamma-light one tabulated whole, the linear one in
// 16-bit fixed point, falling back to the mix where the fixed-point sum
// lies too close to a rounding tie to decide.
struct DissolveTable {
    uint8_t colour[256 * 256];
};

struct OpaqueDissolve {
    int kind;
    double c;
    uint8_t alpha[256];
    std::unique_ptr<DissolveTable> table; // kind 32
    // Kind 37: c and 1 - c in 1/65536 units. a * ka + b * kb is within 255
    // units of the exact sum, so only sums that close to a rounding tie need
    // the floating-point mix.
    uint32_t ka = 0;
    uint32_t kb = 0;
    static constexpr uint32_t kTieMargin = 260;
    static constexpr int kRunPixels = 16;

    OpaqueDissolve(int dissolve_kind, double weight) : kind(dissolve_kind), c(weight) {
        for (int v = 0; v < 256; ++v) {
            alpha[v] = quantise<uint8_t>(blend_alpha(v / 255.0, c));
        }
        if (kind == 32) {
            table = std::make_unique<DissolveTable>();
            for (int av = 0; av < 256; ++av) {
                for (int bv = 0; bv < 256; ++bv) {
                    table->colour[av * 256 + bv] = quantise<uint8_t>(blend_channel(av / 255.0, bv / 255.0, c, kind));
                }
            }
        } else {
            ka = static_cast<uint32_t>(std::lround((1.0 - c) * 65536.0));
            kb = static_cast<uint32_t>(std::lround(c * 65536.0));
        }
    }

    uint8_t colour(uint8_t a, uint8_t b) const {
        if (table != nullptr) {
            return table->colour[a * 256 + b];
        }
        const uint32_t sum = a * ka + b * kb + 32768u;
        const uint32_t fraction = sum & 0xffffu;
        if (fraction < kTieMargin || fraction > 0xffffu - kTieMargin) {
            return quantise<uint8_t>(blend_channel(a / 255.0, b / 255.0, c, kind));
        }
        return static_cast<uint8_t>(sum >> 16);
    }

    // One row; pixels whose B is not opaque take the plain mix.
    void row(uint8_t* a, const uint8_t* b, int width) const {
        int x = 0;
        if (table == nullptr) {
            x = linear_chunks(a, b, width);
        }
        pixels(a, b, x, width);
    }

    // Pixels [from, to) one at a time (the dissolve's weight c is its progress).
    void pixels(uint8_t* a, const uint8_t* b, int from, int to) const {
        for (int x = from; x < to; ++x) {
            uint8_t* pa = a + x * 4;
            const uint8_t* pb = b + x * 4;
            if (pb[3] != 255) {
                mix_pixel(pa, pb, c, kind, c);
                continue;
            }
            pa[0] = colour(pa[0], pb[0]);
            pa[1] = colour(pa[1], pb[1]);
            pa[2] = colour(pa[2], pb[2]);
            pa[3] = alpha[pa[3]];
        }
    }

    // Kind 37 over runs of opaque B, sixteen pixels at a time. A run with a
    // translucent B or a sum near a rounding tie goes through the per-pixel
    // path. Returns the first pixel not yet done.
    int linear_chunks(uint8_t* a, const uint8_t* b, int width) const {
        int x = 0;
        while (true) {
            x = mix_clean_chunks(a, b, x, width, ka, kb);
            if (x + kRunPixels > width) {
                return x;
            }
            pixels(a, b, x, x + kRunPixels);
            x += kRunPixels;
        }
    }

    // From pixel x on, mixes runs of sixteen pixels of an opaque B with no
    // sum near a tie, without branches so the arithmetic widens; over an
    // opaque B the alpha rule is the colour rule with B = 255, so all four
    // bytes share it. Returns the first pixel of the first run it left: one
    // that needs the per-pixel path, or the row's last partial run. The
    // baseline instruction set has no 32-bit vector multiply, which the
    // SSE4.1 and AVX2 clones have; the integer sums are the same in all.
    __attribute__((target_clones("avx2", "sse4.1", "default"))) static int
    mix_clean_chunks(uint8_t* a, const uint8_t* b, int x, int width, uint32_t ka, uint32_t kb) {
        constexpr int kBytes = kRunPixels * 4;
        for (; x + kRunPixels <= width; x += kRunPixels) {
            uint8_t* pa = a + x * 4;
            const uint8_t* pb = b + x * 4;
            uint8_t out[kBytes];
            uint32_t near_tie = 0;
            for (int i = 0; i < kBytes; ++i) {
                const uint32_t sum = pa[i] * ka + pb[i] * kb + 32768u;
                const uint32_t fraction = sum & 0xffffu;
                near_tie |= static_cast<uint32_t>(fraction - kTieMargin > 0xffffu - 2 * kTieMargin);
                out[i] = static_cast<uint8_t>(sum >> 16);
            }
            uint8_t opaque = 0xff;
            for (int i = 3; i < kBytes; i += 4) {
                opaque &= pb[i];
            }
            if (near_tie != 0 || opaque != 0xff) {
                return x;
            }
            std::memcpy(pa, out, kBytes);
        }
        return x;
    }
};

template <typename T>
int mix_rows(T* a_rows, const T* b_rows, int width, int rows, int a_stride, int b_stride, int first_row, int height,
             double progress, int kind) {
    if (a_rows == nullptr || b_rows == nullptr || width <= 0 || rows <= 0 ||
        static_cast<int64_t>(a_stride) < static_cast<int64_t>(width) * 4 * static_cast<int64_t>(sizeof(T)) ||
        static_cast<int64_t>(b_stride) < static_cast<int64_t>(width) * 4 * static_cast<int64_t>(sizeof(T)) ||
        first_row < 0 || static_cast<int64_t>(height) < static_cast<int64_t>(first_row) + rows ||
        !in_place_kind(kind) || !std::isfinite(progress)) {
        return 1;
    }
    const double p = clamp01(progress);
    const double q = 1.0 - p;
    const bool uniform = kind == 8 || kind == 9 || kind == 32 || kind == 34 || kind == 37;
    const bool composited = !uniform || kind == 32 || kind == 37;
    std::unique_ptr<OpaqueDissolve> dissolve;
    if constexpr (sizeof(T) == 1) {
        if ((kind == 32 || kind == 37) && static_cast<int64_t>(width) * rows > 65536) {
            dissolve = std::make_unique<OpaqueDissolve>(kind, p);
        }
    }
    CoverageCache cache(kind, width, height, p);
    for (int r = 0; r < rows; ++r) {
        cache.start_row(first_row + r);
        T* a = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(a_rows) + static_cast<int64_t>(r) * a_stride);
        const T* b =
            reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(b_rows) + static_cast<int64_t>(r) * b_stride);
        if constexpr (sizeof(T) == 1) {
            if (dissolve != nullptr) {
                dissolve->row(a, b, width);
                continue;
            }
        }
        for (int x = 0; x < width; ++x) {
            T* pa = a + x * 4;
            const T* pb = b + x * 4;
            double coverage = p;
            if (kind == 10) {
                const int sum = code8(pa[0]) + code8(pa[1]) + code8(pa[2]);
                coverage = static_cast<double>(sum) / 768.0 > q ? 1.0 : 0.0;
            } else if (!uniform) {
                coverage = cache.at(x);
            }
            if (composited && kind != 32) {
                // Nothing of B, or all of an opaque B: exact without the mix.
                if (coverage == 0.0 || pb[3] == 0) {
                    continue;
                }
                if (coverage == 1.0 && pb[3] == static_cast<T>(kMax<T>)) {
                    pa[0] = pb[0];
                    pa[1] = pb[1];
                    pa[2] = pb[2];
                    pa[3] = static_cast<T>(kMax<T>);
                    continue;
                }
            }
            mix_pixel(pa, pb, p, kind, coverage);
        }
    }
    return 0;
}

} // namespace

namespace tavik::module {

double geometric_coverage(int kind, int x, int y, int width, int height, double progress) {
    if (progress <= 0.0) {
        return 0.0;
    }
    if (progress >= 1.0) {
        return 1.0;
    }
    const double p = progress;
    const double q = 1.0 - p;
    const double w = width;
    const double h = height;
    switch (kind) {
    case 1:
        return x > q * w ? 1.0 : 0.0;
    case 2:
        return x <= p * w ? 1.0 : 0.0;
    case 3:
        return y > q * h ? 1.0 : 0.0;
    case 4:
        return y <= p * h ? 1.0 : 0.0;
    case 5:
    case 6: {
        const double d = std::hypot(x - w / 2.0, y - h / 2.0);
        const double r = std::hypot(w / 2.0, h / 2.0);
        return kind == 5 ? 1.0 - smoothstep(d / r + 3.0 * (q - 0.5)) : smoothstep(d / r + 3.0 * (0.5 - q));
    }
    case 7: {
        const double dx = x - w / 2.0;
        const double dy = y - h / 2.0;
        const double theta = (dx == 0.0 && dy == 0.0) ? 0.0 : std::atan2(dx, dy);
        return smoothstep(theta - 7.853981634 * (q - 0.5));
    }
    case 28:
        return clock_covered(x, y, width, height, p) ? 1.0 : 0.0;
    case 29:
        return std::abs(x - (w - 1.0) / 2.0) <= p * w / 2.0 ? 1.0 : 0.0;
    case 30:
        return std::abs(y - (h - 1.0) / 2.0) <= p * h / 2.0 ? 1.0 : 0.0;
    case 31: {
        const uint32_t n = static_cast<uint32_t>(std::floor(64.0 * p));
        return (hash3(static_cast<uint32_t>(x), static_cast<uint32_t>(y), n) & 63u) < n ? 1.0 : 0.0;
    }
    case 35: {
        const double s = std::max(0.015 * w, 1.0);
        const double bulge = height < 2 ? 1.0 : std::sin(kPi * y / (h - 1.0));
        const double edge = q * w + std::sin(kPi * p) * bulge * 0.08 * w;
        return smoothstep((x - (edge - s)) / (2.0 * s));
    }
    case 38:
        return dissolve_grid_coverage(x, y, width, height, p);
    default:
        return 0.0;
    }
}

} // namespace tavik::module

extern "C" {

const int32_t tavik_gpu_transition_kinds[38] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                                27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38};
const int32_t tavik_gpu_transition_kind_count = 38;

int tavik_transition_kind_is_valid(int kind) { return kind >= 1 && kind <= 38 ? 1 : 0; }

int tavik_transition_kind_runs_on_gpu(int kind) {
    return std::find(tavik_gpu_transition_kinds, tavik_gpu_transition_kinds + tavik_gpu_transition_kind_count,
                     kind) != tavik_gpu_transition_kinds + tavik_gpu_transition_kind_count
               ? 1
               : 0;
}

int tavik_transition_kind_is_spatial(int kind) { return (kind >= 11 && kind <= 27) || kind == 33 || kind == 36; }

int tavik_transition_rgba(uint8_t* a_rows, const uint8_t* b_rows, int width, int rows, int a_stride, int b_stride,
                          int first_row, int height, double progress, int kind) {
    return mix_rows(a_rows, b_rows, width, rows, a_stride, b_stride, first_row, height, progress, kind);
}

int tavik_transition_rgba64(uint16_t* a_rows, const uint16_t* b_rows, int width, int rows, int a_stride,
                            int b_stride, int first_row, int height, double progress, int kind) {
    return mix_rows(a_rows, b_rows, width, rows, a_stride, b_stride, first_row, height, progress, kind);
}

int tavik_transition_yuv422(uint8_t* a_rows, const uint8_t* b_rows, uint8_t* a_alpha_rows,
                            const uint8_t* b_alpha_rows, int width, int rows, int a_stride, int b_stride,
                            double progress, int alpha_stride, int first_row, int height, int kind) {
    if (a_rows == nullptr || b_rows == nullptr || width <= 0 || rows <= 0 ||
        static_cast<int64_t>(a_stride) < 2 * static_cast<int64_t>(width) ||
        static_cast<int64_t>(b_stride) < 2 * static_cast<int64_t>(width) || alpha_stride < width || first_row < 0 ||
        static_cast<int64_t>(height) < static_cast<int64_t>(first_row) + rows || !yuv_coverage_kind(kind) ||
        !std::isfinite(progress)) {
        return 1;
    }
    const double p = clamp01(progress);
    CoverageCache cache(kind, width, height, p);
    for (int r = 0; r < rows; ++r) {
        cache.start_row(first_row + r);
        uint8_t* a = a_rows + static_cast<int64_t>(r) * a_stride;
        const uint8_t* b = b_rows + static_cast<int64_t>(r) * b_stride;
        uint8_t* aa = a_alpha_rows != nullptr ? a_alpha_rows + static_cast<int64_t>(r) * alpha_stride : nullptr;
        const uint8_t* ba =
            b_alpha_rows != nullptr ? b_alpha_rows + static_cast<int64_t>(r) * alpha_stride : nullptr;
        for (int x = 0; x < width; ++x) {
            double c = cache.at(x);
            if (ba != nullptr) {
                c *= ba[x] / 255.0;
            }
            if (c == 0.0) {
                continue;
            }
            if (c == 1.0) {
                a[x * 2] = b[x * 2];
                a[x * 2 + 1] = b[x * 2 + 1];
                if (aa != nullptr) {
                    aa[x] = 255;
                }
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                a[x * 2 + i] = quantise<uint8_t>(((1.0 - c) * a[x * 2 + i] + c * b[x * 2 + i]) / 255.0);
            }
            if (aa != nullptr) {
                const double av = aa[x] / 255.0;
                aa[x] = quantise<uint8_t>(av + c * (1.0 - av));
            }
        }
    }
    return 0;
}

} // extern "C"
