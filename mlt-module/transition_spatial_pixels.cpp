// The spatial transition kinds: every output pixel reads A and B at sample
// positions of its own, on 8-bit and 16-bit RGBA and on packed YUYV.
#include "transition_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using tavik::module::TransitionSample;

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

double smoothstep(double t) {
    t = clamp01(t);
    return t * t * (3.0 - 2.0 * t);
}

int wrap(int v, int size) {
    const int m = v % size;
    return m < 0 ? m + size : m;
}

int clamp_index(double v, int size) { return static_cast<int>(std::min(std::max(v, 0.0), size - 1.0)); }

// Offsets of the blur taps on one axis: -r, 0, r, or only 0 at r = 0.
int blur_taps(int radius, int* offsets) {
    if (radius == 0) {
        offsets[0] = 0;
        return 1;
    }
    offsets[0] = -radius;
    offsets[1] = 0;
    offsets[2] = radius;
    return 3;
}

bool spatial_arguments_ok(const void* out, const void* a, const void* b, int width, int rows, int64_t min_stride,
                          int out_stride, int a_stride, int b_stride, double progress, int first_row, int height,
                          int kind) {
    return out != nullptr && a != nullptr && b != nullptr && width > 0 && rows > 0 && out_stride >= min_stride &&
           a_stride >= min_stride && b_stride >= min_stride && first_row >= 0 &&
           static_cast<int64_t>(height) >= static_cast<int64_t>(first_row) + rows &&
           tavik_transition_kind_is_spatial(kind) != 0 && std::isfinite(progress);
}

template <typename T>
const T* pixel_at(const T* image, int stride, int x, int y) {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(image) + static_cast<int64_t>(y) * stride) +
           static_cast<int64_t>(x) * 4;
}

template <typename T>
int spatial_rows(T* out_rows, const T* a, const T* b, int width, int rows, int out_stride, int a_stride,
                 int b_stride, double progress, int first_row, int height, int kind) {
    if (!spatial_arguments_ok(out_rows, a, b, width, rows, static_cast<int64_t>(width) * 4 * static_cast<int64_t>(sizeof(T)), out_stride,
                              a_stride, b_stride, progress, first_row, height, kind)) {
        return 1;
    }
    const double p = clamp01(progress);
    const double q = 1.0 - p;
    const int radius = kind == 33 ? tavik_transition_blur_radius(width, height, p) : 0;
    int offsets[3];
    const int taps = blur_taps(radius, offsets);
    const double n = taps == 1 ? 1.0 : 9.0;
    for (int r = 0; r < rows; ++r) {
        const int y = first_row + r;
        T* out = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(out_rows) + static_cast<int64_t>(r) * out_stride);
        for (int x = 0; x < width; ++x) {
            T* o = out + static_cast<int64_t>(x) * 4;
            if (kind == 33) {
                double sa[4] = {};
                double sb[4] = {};
                for (int dy = 0; dy < taps; ++dy) {
                    const int ty = std::clamp(y + offsets[dy], 0, height - 1);
                    for (int dx = 0; dx < taps; ++dx) {
                        const int tx = std::clamp(x + offsets[dx], 0, width - 1);
                        const T* pa = pixel_at(a, a_stride, tx, ty);
                        const T* pb = pixel_at(b, b_stride, tx, ty);
                        for (int i = 0; i < 4; ++i) {
                            sa[i] += pa[i];
                            sb[i] += pb[i];
                        }
                    }
                }
                for (int i = 0; i < 4; ++i) {
                    o[i] = static_cast<T>(std::floor(q * sa[i] / n + p * sb[i] / n + 0.5));
                }
                continue;
            }
            const TransitionSample s = tavik::module::select_sample(kind, x, y, width, height, p);
            const T* pa = pixel_at(a, a_stride, s.a_x, s.a_y);
            const T* pb = pixel_at(b, b_stride, s.b_x, s.b_y);
            for (int i = 0; i < 4; ++i) {
                o[i] = static_cast<T>(std::floor((1.0 - s.g) * pa[i] + s.g * pb[i] + 0.5));
            }
        }
    }
    return 0;
}

// The chroma byte a pixel of the given parity reads at a sample column.
uint8_t yuyv_chroma(const uint8_t* row, int width, int column, int parity) {
    if (width < 2) {
        return row[1];
    }
    int group = column / 2;
    if (parity == 1 && group * 2 + 1 >= width) {
        group = width / 2 - 1;
    }
    return row[static_cast<int64_t>(group) * 4 + (parity == 1 ? 3 : 1)];
}

uint8_t alpha_or_opaque(const uint8_t* plane, int stride, int x, int y) {
    return plane != nullptr ? plane[static_cast<int64_t>(y) * stride + x] : 255;
}

} // namespace

namespace tavik::module {

TransitionSample select_sample(int kind, int x, int y, int width, int height, double progress) {
    TransitionSample s{x, y, x, y, 0.0};
    if (progress <= 0.0) {
        return s;
    }
    if (progress >= 1.0) {
        s.g = 1.0;
        return s;
    }
    const double p = progress;
    const double q = 1.0 - p;
    const double w = width;
    const double h = height;
    switch (kind) {
    case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18:
    case 19: case 20: case 21: case 22: {
        const int group = (kind - 11) % 4; // 0 left, 1 right, 2 up, 3 down
        const bool vertical = group >= 2;
        const int size = vertical ? height : width;
        const int shift = static_cast<int>(q * (vertical ? h : w));
        const int here = vertical ? y : x;
        const int moved = (group == 0 || group == 2) ? here - shift : here + shift;
        int& a_axis = vertical ? s.a_y : s.a_x;
        int& b_axis = vertical ? s.b_y : s.b_x;
        if (moved >= 0 && moved < size) {
            s.g = 1.0;
            if (kind < 19) {
                b_axis = moved;
            }
        } else if (kind < 15 || kind > 18) {
            a_axis = wrap(moved, size);
        }
        return s;
    }
    case 23:
    case 24: {
        const bool vertical = kind == 24;
        const double t = ((vertical ? y / h : x / w) - 0.5) / q + 0.5;
        if (t >= 0.0 && t <= 1.0) {
            (vertical ? s.a_y : s.a_x) = static_cast<int>(std::nearbyint(t * ((vertical ? h : w) - 1.0)));
        } else {
            s.g = 1.0;
        }
        return s;
    }
    case 25: {
        const double z = smoothstep(2.0 * (q - 0.5));
        s.a_x = static_cast<int>(std::ceil(((x / w - 0.5) * z + 0.5) * (w - 1.0)));
        s.a_y = static_cast<int>(std::ceil(((y / h - 0.5) * z + 0.5) * (h - 1.0)));
        s.g = 1.0 - smoothstep(2.0 * q);
        return s;
    }
    case 26: {
        const double l = p * w / 2.0;
        const double k = p * h / 2.0;
        if (l <= x && x <= w - l && k <= y && y <= h - k) {
            s.a_x = static_cast<int>(std::min(std::max((x - l) / q, 0.0), w - 1.0));
            s.a_y = static_cast<int>(std::min(std::max((y - k) / q, 0.0), h - 1.0));
        } else {
            s.g = 1.0;
        }
        return s;
    }
    case 27: {
        const double v = std::ceil(std::min(q, p) * 50.0) / 50.0;
        if (v > 0.0) {
            const double b = 2.0 * v * std::min(w, h) / 20.0;
            if (b > 0.0) {
                s.a_x = s.b_x = static_cast<int>(std::min((std::floor(x / b) + 0.5) * b, w - 1.0));
                s.a_y = s.b_y = static_cast<int>(std::min((std::floor(y / b) + 0.5) * b, h - 1.0));
            }
        }
        s.g = p;
        return s;
    }
    case 36: {
        const double r = 0.12 * std::sin(std::numbers::pi * p);
        const double cx = (w - 1.0) / 2.0;
        const double cy = (h - 1.0) / 2.0;
        s.a_x = clamp_index(std::floor(cx + (x - cx) * (1.0 - p * r) + 0.5), width);
        s.a_y = clamp_index(std::floor(cy + (y - cy) * (1.0 - p * r) + 0.5), height);
        s.b_x = clamp_index(std::floor(cx + (x - cx) * (1.0 + q * r) + 0.5), width);
        s.b_y = clamp_index(std::floor(cy + (y - cy) * (1.0 + q * r) + 0.5), height);
        s.g = smoothstep(p);
        return s;
    }
    default:
        return s;
    }
}

} // namespace tavik::module

extern "C" {

int tavik_transition_blur_radius(int width, int height, double progress) {
    if (!(progress > 0.0) || progress >= 1.0) {
        return 0;
    }
    const double r = std::ceil(std::min(width, height) * 0.01 * 4.0 * progress * (1.0 - progress));
    return std::max(static_cast<int>(r), 1);
}

int tavik_transition_spatial_rgba(uint8_t* out_rows, const uint8_t* a, const uint8_t* b, int width, int rows,
                                  int out_stride, int a_stride, int b_stride, double progress, int first_row,
                                  int height, int kind) {
    return spatial_rows(out_rows, a, b, width, rows, out_stride, a_stride, b_stride, progress, first_row, height,
                        kind);
}

int tavik_transition_spatial_rgba64(uint16_t* out_rows, const uint16_t* a, const uint16_t* b, int width, int rows,
                                    int out_stride, int a_stride, int b_stride, double progress, int first_row,
                                    int height, int kind) {
    return spatial_rows(out_rows, a, b, width, rows, out_stride, a_stride, b_stride, progress, first_row, height,
                        kind);
}

int tavik_transition_spatial_yuv422(uint8_t* out_rows, const uint8_t* a, const uint8_t* b, uint8_t* out_alpha_rows,
                                    const uint8_t* a_alpha, const uint8_t* b_alpha, int width, int rows,
                                    double progress, int out_stride, int a_stride, int b_stride, int alpha_stride,
                                    int first_row, int height, int kind) {
    if (!spatial_arguments_ok(out_rows, a, b, width, rows, 2 * static_cast<int64_t>(width), out_stride, a_stride,
                              b_stride, progress, first_row, height, kind) ||
        alpha_stride < width) {
        return 1;
    }
    const double p = clamp01(progress);
    const double q = 1.0 - p;
    const int radius = kind == 33 ? tavik_transition_blur_radius(width, height, p) : 0;
    int offsets[3];
    const int taps = blur_taps(radius, offsets);
    for (int r = 0; r < rows; ++r) {
        const int y = first_row + r;
        uint8_t* out = out_rows + static_cast<int64_t>(r) * out_stride;
        uint8_t* out_alpha =
            out_alpha_rows != nullptr ? out_alpha_rows + static_cast<int64_t>(r) * alpha_stride : nullptr;
        for (int x = 0; x < width; ++x) {
            const int parity = x & 1;
            if (kind == 33) {
                int sums[2][3] = {}; // picture, channel (luma, chroma, alpha)
                for (int dy = 0; dy < taps; ++dy) {
                    const int ty = std::clamp(y + offsets[dy], 0, height - 1);
                    const uint8_t* ra = a + static_cast<int64_t>(ty) * a_stride;
                    const uint8_t* rb = b + static_cast<int64_t>(ty) * b_stride;
                    for (int dx = 0; dx < taps; ++dx) {
                        const int tx = std::clamp(x + offsets[dx], 0, width - 1);
                        sums[0][0] += ra[static_cast<int64_t>(tx) * 2];
                        sums[1][0] += rb[static_cast<int64_t>(tx) * 2];
                        sums[0][1] += yuyv_chroma(ra, width, tx, parity);
                        sums[1][1] += yuyv_chroma(rb, width, tx, parity);
                        sums[0][2] += alpha_or_opaque(a_alpha, alpha_stride, tx, ty);
                        sums[1][2] += alpha_or_opaque(b_alpha, alpha_stride, tx, ty);
                    }
                }
                uint8_t values[3];
                for (int i = 0; i < 3; ++i) {
                    const int sa = taps == 1 ? sums[0][i] : (sums[0][i] + 4) / 9;
                    const int sb = taps == 1 ? sums[1][i] : (sums[1][i] + 4) / 9;
                    values[i] = static_cast<uint8_t>(std::floor(q * sa + p * sb + 0.5));
                }
                out[static_cast<int64_t>(x) * 2] = values[0];
                out[static_cast<int64_t>(x) * 2 + 1] = values[1];
                if (out_alpha != nullptr) {
                    out_alpha[x] = values[2];
                }
                continue;
            }
            const TransitionSample s = tavik::module::select_sample(kind, x, y, width, height, p);
            const uint8_t* ra = a + static_cast<int64_t>(s.a_y) * a_stride;
            const uint8_t* rb = b + static_cast<int64_t>(s.b_y) * b_stride;
            const auto mix = [&](double va, double vb) {
                return static_cast<uint8_t>(std::floor((1.0 - s.g) * va + s.g * vb + 0.5));
            };
            out[static_cast<int64_t>(x) * 2] = mix(ra[static_cast<int64_t>(s.a_x) * 2], rb[static_cast<int64_t>(s.b_x) * 2]);
            out[static_cast<int64_t>(x) * 2 + 1] =
                mix(yuyv_chroma(ra, width, s.a_x, parity), yuyv_chroma(rb, width, s.b_x, parity));
            if (out_alpha != nullptr) {
                out_alpha[x] = mix(alpha_or_opaque(a_alpha, alpha_stride, s.a_x, s.a_y),
                                   alpha_or_opaque(b_alpha, alpha_stride, s.b_x, s.b_y));
            }
        }
    }
    return 0;
}

} // extern "C"
