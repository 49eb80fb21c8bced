#include "transform_pixels.hpp"

#include <framework/mlt.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <vector>

namespace {

std::atomic<int> bounds_fast_path{1};
std::atomic<int> identity_fast_path{1};
std::atomic<int> axis_aligned_fast_path{1};

// Each 8-bit value as a fraction of 255, exactly as i / 255.0 rounds.
constexpr std::array<double, 256> kUnit8Values = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
        t[static_cast<size_t>(i)] = i / 255.0;
    }
    return t;
}();

struct Unit8 {
    using Channel = uint8_t;
    static constexpr double kMax = 255.0;
    static double read(Channel v) { return kUnit8Values[v]; }
};

struct Unit16 {
    using Channel = uint16_t;
    static constexpr double kMax = 65535.0;
    static double read(Channel v) { return v / 65535.0; }
};

bool all_finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

bool params_valid(const tavik_transform_params& p) {
    if (p.source_width < 1 || p.source_height < 1 || !std::isfinite(p.pixel_aspect) || !(p.pixel_aspect > 0.0)) {
        return false;
    }
    if (!all_finite({p.translate_x, p.translate_y, p.rotation_degrees, p.anchor_x, p.anchor_y, p.crop_x, p.crop_y,
                     p.crop_width, p.crop_height, p.opacity})) {
        return false;
    }
    if (!std::isfinite(p.scale_x) || !(p.scale_x > 0.0) || !std::isfinite(p.scale_y) || !(p.scale_y > 0.0)) {
        return false;
    }
    if (p.blend_mode > 22) {
        return false;
    }
    if (p.crop_x < 0.0 || p.crop_y < 0.0 || !(p.crop_width > 0.0) || !(p.crop_height > 0.0) ||
        p.crop_x + p.crop_width > 1.000000000001 || p.crop_y + p.crop_height > 1.000000000001) {
        return false;
    }
    return tavik_mask_validate(p.masks, p.mask_count) != 0;
}

void fit_for(const tavik_transform_params& p, int output_width, int output_height, tavik_transform_fit& f) {
    f.canvas_width = p.pixel_aspect * output_width;
    f.canvas_height = output_height;
    const double s = std::min(f.canvas_width / p.source_width, f.canvas_height / p.source_height);
    f.fit_width = s * p.source_width;
    f.fit_height = s * p.source_height;
    f.fit_x = (f.canvas_width - f.fit_width) * 0.5;
    f.fit_y = (f.canvas_height - f.fit_height) * 0.5;
    f.aspect = static_cast<double>(p.source_width) / p.source_height;
    const double theta = -p.rotation_degrees * std::numbers::pi / 180.0;
    f.cosine = std::cos(theta);
    f.sine = std::sin(theta);
    f.crop_left = p.crop_x - 1e-9;
    f.crop_top = p.crop_y - 1e-9;
    f.crop_right = p.crop_x + p.crop_width + 1e-9;
    f.crop_bottom = p.crop_y + p.crop_height + 1e-9;
}

struct Bounds {
    int first_column = 0;
    int end_column = 0;
    int first_row = 0;
    int end_row = 0;
};

int range_start(double min_value, int size) {
    if (min_value >= size) {
        return size;
    }
    if (min_value <= 0) {
        return 0;
    }
    return static_cast<int>(min_value);
}

int range_end(double max_value, int size) {
    if (max_value >= size) {
        return size;
    }
    if (max_value < 0) {
        return 0;
    }
    return static_cast<int>(max_value) + 1;
}

void projected_bounds(const tavik_transform_params& p, const tavik_transform_fit& f, double* min_x, double* max_x,
                      double* min_y, double* max_y) {
    const double us[4] = {p.crop_x, f.crop_right, p.crop_x, f.crop_right};
    const double vs[4] = {p.crop_y, p.crop_y, f.crop_bottom, f.crop_bottom};
    double lo_x = INFINITY, hi_x = -INFINITY, lo_y = INFINITY, hi_y = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        const double dx = (us[i] - p.anchor_x) * p.scale_x * f.aspect;
        const double dy = (vs[i] - p.anchor_y) * p.scale_y;
        const double x = (p.translate_x * f.canvas_width + f.fit_x +
                          f.fit_width * (p.anchor_x + (dx * f.cosine + dy * f.sine) / f.aspect)) /
                             p.pixel_aspect -
                         0.5;
        const double y = (p.anchor_y + dy * f.cosine - dx * f.sine) * f.fit_height + f.fit_y +
                         p.translate_y * f.canvas_height - 0.5;
        lo_x = std::min(lo_x, x);
        hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y);
        hi_y = std::max(hi_y, y);
    }
    *min_x = std::floor(lo_x) - 1;
    *max_x = std::ceil(hi_x) + 1;
    *min_y = std::floor(lo_y) - 1;
    *max_y = std::ceil(hi_y) + 1;
}

Bounds bounds_for(const tavik_transform_params& p, const tavik_transform_fit& f, int width, int height) {
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    projected_bounds(p, f, &min_x, &max_x, &min_y, &max_y);
    Bounds b;
    b.first_column = range_start(min_x, width);
    b.end_column = range_end(max_x, width);
    b.first_row = range_start(min_y, height);
    b.end_row = range_end(max_y, height);
    return b;
}

struct Rgba {
    double r, g, b, a;
};

template <typename Unit>
Rgba read_pixel(const typename Unit::Channel* p) {
    return {Unit::read(p[0]), Unit::read(p[1]), Unit::read(p[2]), Unit::read(p[3])};
}

// std::clamp(v, 0.0, 1.0) to the bit, signed zero and NaN included: the
// same two comparisons, as std::max then std::min, without branches.
double clamp_unit(double v) { return std::min(std::max(v, 0.0), 1.0); }

// Rounds half up to the channel's scale. The scaled value is never below
// 0.5, where the floor is the truncation the conversion does.
template <typename Unit>
typename Unit::Channel store(double v) {
    return static_cast<typename Unit::Channel>(static_cast<int32_t>(clamp_unit(v) * Unit::kMax + 0.5));
}

Rgba lerp(const Rgba& a, const Rgba& b, double t) {
    return {a.r + t * (b.r - a.r), a.g + t * (b.g - a.g), a.b + t * (b.b - a.b), a.a + t * (b.a - a.a)};
}

struct Kernel {
    const tavik_transform_params& p;
    tavik_transform_fit f;
    int layer_width;
    int layer_height;

    void layer_point(int x, int y, double* u, double* v) const {
        const double gx = f.aspect * ((p.pixel_aspect * (x + 0.5) - f.fit_x) / f.fit_width -
                                      (p.anchor_x + p.translate_x * f.canvas_width / f.fit_width));
        const double gy = (y + 0.5 - f.fit_y) / f.fit_height -
                          (p.anchor_y + p.translate_y * f.canvas_height / f.fit_height);
        *u = p.anchor_x + (f.cosine * gx - f.sine * gy) / f.aspect / p.scale_x;
        *v = p.anchor_y + (f.cosine * gy + f.sine * gx) / p.scale_y;
    }
    bool inside(double u, double v) const {
        return f.crop_left <= u && u <= f.crop_right && f.crop_top <= v && v <= f.crop_bottom;
    }
    void axis(double coordinate, int size, int* i0, int* i1, double* t) const {
        const double fc = coordinate * size - 0.5;
        const double fl = std::floor(fc);
        *t = std::clamp(fc - fl, 0.0, 1.0);
        const double c0 = std::clamp(fl, 0.0, static_cast<double>(size - 1));
        const double c1 = std::clamp(fl + 1.0, 0.0, static_cast<double>(size - 1));
        *i0 = static_cast<int>(c0);
        *i1 = static_cast<int>(c1);
    }
    // Composites one covered layer colour over one background pixel.
    template <typename Unit>
    void composite(const Rgba& sample, double u, double v, const typename Unit::Channel* bg,
                   typename Unit::Channel* out) const {
        double alpha = sample.a;
        if (p.mask_count != 0) {
            alpha = tavik_mask_apply(p.masks, p.mask_count, alpha, u, v, p.source_width, p.source_height);
        }
        alpha = clamp_unit(alpha * p.opacity);
        const Rgba back = read_pixel<Unit>(bg);
        double source[3] = {sample.r, sample.g, sample.b};
        if (p.blend_mode != 0) {
            const double backdrop[3] = {back.r, back.g, back.b};
            double blended[3];
            const tavik_blend_call call{static_cast<int32_t>(p.blend_mode), backdrop, source, blended};
            tavik_blend_rgb(&call);
            std::memcpy(source, blended, sizeof source);
        }
        out[0] = store<Unit>(back.r + alpha * (source[0] - back.r));
        out[1] = store<Unit>(back.g + alpha * (source[1] - back.g));
        out[2] = store<Unit>(back.b + alpha * (source[2] - back.b));
        out[3] = store<Unit>(alpha + (1.0 - alpha) * back.a);
    }
};

template <typename Unit>
using ChannelPtr = typename Unit::Channel*;

template <typename Unit>
const typename Unit::Channel* row_at(const void* base, int row, int stride) {
    return reinterpret_cast<const typename Unit::Channel*>(static_cast<const uint8_t*>(base) +
                                                           static_cast<size_t>(row) * static_cast<size_t>(stride));
}

template <typename Unit>
typename Unit::Channel* row_at(void* base, int row, int stride) {
    return reinterpret_cast<typename Unit::Channel*>(static_cast<uint8_t*>(base) +
                                                     static_cast<size_t>(row) * static_cast<size_t>(stride));
}

// One composited pixel, the general way.
template <typename Unit>
void general_pixel(const Kernel& k, const void* layer, int layer_stride, int x, int y,
                   const typename Unit::Channel* bg, typename Unit::Channel* out) {
    double u = 0, v = 0;
    k.layer_point(x, y, &u, &v);
    if (!k.inside(u, v)) {
        if (out != bg) {
            std::memcpy(out, bg, 4 * sizeof(typename Unit::Channel));
        }
        return;
    }
    int x0, x1, y0, y1;
    double tx, ty;
    k.axis(u, k.layer_width, &x0, &x1, &tx);
    k.axis(v, k.layer_height, &y0, &y1, &ty);
    const auto* r0 = row_at<Unit>(layer, y0, layer_stride);
    const auto* r1 = row_at<Unit>(layer, y1, layer_stride);
    const Rgba top = lerp(read_pixel<Unit>(r0 + 4 * x0), read_pixel<Unit>(r0 + 4 * x1), tx);
    const Rgba bottom = lerp(read_pixel<Unit>(r1 + 4 * x0), read_pixel<Unit>(r1 + 4 * x1), tx);
    k.composite<Unit>(lerp(top, bottom, ty), u, v, bg, out);
}

struct Column {
    double u;
    bool outside;
    int x0;
    int x1;
    double tx;
};

// One row of an unmasked layer in normal blend mode over the background:
// Kernel::composite's arithmetic, step for step, without its per-pixel
// branches for masks and blend modes. `top` and `bottom` are the two
// resampled layer rows (none when the row lies outside the crop).
template <typename Unit>
void plain_over_row(const Column* columns, const Rgba* top, const Rgba* bottom, double ty, double opacity,
                    int first_column, int end_column, const typename Unit::Channel* bg,
                    typename Unit::Channel* out) {
    for (int x = first_column; x < end_column; ++x) {
        const size_t i = static_cast<size_t>(x - first_column);
        const typename Unit::Channel* back_pixel = bg + 4 * x;
        typename Unit::Channel* out_pixel = out + 4 * x;
        if (top == nullptr || columns[i].outside) {
            if (out_pixel != back_pixel) {
                std::memcpy(out_pixel, back_pixel, 4 * sizeof(typename Unit::Channel));
            }
            continue;
        }
        const Rgba sample = lerp(top[i], bottom[i], ty);
        const double alpha = clamp_unit(sample.a * opacity);
        const Rgba back = read_pixel<Unit>(back_pixel);
        const typename Unit::Channel r = store<Unit>(back.r + alpha * (sample.r - back.r));
        const typename Unit::Channel g = store<Unit>(back.g + alpha * (sample.g - back.g));
        const typename Unit::Channel b = store<Unit>(back.b + alpha * (sample.b - back.b));
        const typename Unit::Channel a = store<Unit>(alpha + (1.0 - alpha) * back.a);
        out_pixel[0] = r;
        out_pixel[1] = g;
        out_pixel[2] = b;
        out_pixel[3] = a;
    }
}

template <typename Unit>
int transform_pixels(void* destination, const void* background, const void* layer, int width, int rows,
                     int destination_stride, int background_stride, int layer_width, int layer_height,
                     int layer_stride, int row_offset, int frame_height, const tavik_transform_params* params) {
    constexpr int kBytes = sizeof(typename Unit::Channel);
    const int limit = INT_MAX / (4 * kBytes);
    if (width < 1 || layer_width < 1 || width > limit || layer_width > limit || layer_height < 1 || rows < 1) {
        return 1;
    }
    if (destination == nullptr || background == nullptr || layer == nullptr || params == nullptr) {
        return 1;
    }
    if (destination_stride < width * 4 * kBytes || background_stride < width * 4 * kBytes || row_offset < 0 ||
        frame_height - row_offset < rows || layer_stride < layer_width * 4 * kBytes) {
        return 1;
    }
    if (!params_valid(*params)) {
        return 1;
    }
    const tavik_transform_params& p = *params;
    Kernel k{p, {}, layer_width, layer_height};
    fit_for(p, width, frame_height, k.f);

    const size_t row_bytes = static_cast<size_t>(width) * 4 * kBytes;
    auto copy_row = [&](int local) {
        if (destination != background) {
            std::memmove(row_at<Unit>(destination, local, destination_stride),
                         row_at<Unit>(background, local, background_stride), row_bytes);
        }
    };

    Bounds b{0, width, 0, frame_height};
    if (bounds_fast_path.load(std::memory_order_relaxed) != 0) {
        b = bounds_for(p, k.f, width, frame_height);
    }
    const bool columns_empty = b.first_column >= b.end_column;

    const bool identity = identity_fast_path.load(std::memory_order_relaxed) != 0 && p.pixel_aspect == 1.0 &&
                          width == p.source_width && width == layer_width && frame_height == p.source_height &&
                          frame_height == layer_height && p.translate_x == 0.0 && p.translate_y == 0.0 &&
                          p.scale_x == 1.0 && p.scale_y == 1.0 && p.rotation_degrees == 0.0 && p.crop_x == 0.0 &&
                          p.crop_y == 0.0 && p.crop_width == 1.0 && p.crop_height == 1.0 && p.opacity == 1.0 &&
                          p.blend_mode == 0 && p.mask_count == 0;

    std::vector<Column> columns;
    std::vector<Rgba> buffers[2];
    int held[2] = {-1, -1};
    bool axis_aligned = false;
    if (axis_aligned_fast_path.load(std::memory_order_relaxed) != 0 && p.rotation_degrees == 0.0 && !columns_empty) {
        try {
            const int count = b.end_column - b.first_column;
            columns.resize(static_cast<size_t>(count));
            buffers[0].resize(static_cast<size_t>(count));
            buffers[1].resize(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                double u = 0, v = 0;
                k.layer_point(b.first_column + i, 0, &u, &v);
                Column& c = columns[static_cast<size_t>(i)];
                c.u = u;
                c.outside = !(k.f.crop_left <= u && u <= k.f.crop_right);
                k.axis(u, layer_width, &c.x0, &c.x1, &c.tx);
            }
            axis_aligned = true;
        } catch (const std::bad_alloc&) {
            axis_aligned = false;
        }
    }
    // Without masks or a blend mode, rows take the plain compositing loop.
    const bool plain_over = axis_aligned && p.mask_count == 0 && p.blend_mode == 0;
    auto load_row = [&](int layer_row, int slot) {
        const auto* src = row_at<Unit>(layer, layer_row, layer_stride);
        for (size_t i = 0; i < columns.size(); ++i) {
            const Column& c = columns[i];
            buffers[slot][i] = lerp(read_pixel<Unit>(src + 4 * c.x0), read_pixel<Unit>(src + 4 * c.x1), c.tx);
        }
        held[slot] = layer_row;
    };
    auto buffer_for = [&](int layer_row, int other_row) -> const std::vector<Rgba>& {
        for (int s = 0; s < 2; ++s) {
            if (held[s] == layer_row) {
                return buffers[s];
            }
        }
        const int slot = held[0] == other_row ? 1 : 0;
        load_row(layer_row, slot);
        return buffers[slot];
    };

    for (int local = 0; local < rows; ++local) {
        const int y = row_offset + local;
        if (columns_empty || y < b.first_row || y >= b.end_row) {
            copy_row(local);
            continue;
        }
        const auto* bg = row_at<Unit>(background, local, background_stride);
        auto* out = row_at<Unit>(destination, local, destination_stride);
        if (identity) {
            const auto* src = row_at<Unit>(layer, y, layer_stride);
            bool opaque = true;
            for (int x = 0; x < width && opaque; ++x) {
                opaque = src[4 * x + 3] == static_cast<typename Unit::Channel>(Unit::kMax);
            }
            if (opaque) {
                std::memmove(out, src, row_bytes);
                continue;
            }
        }
        if (destination != background) {
            std::memmove(out, bg, static_cast<size_t>(b.first_column) * 4 * kBytes);
            std::memmove(out + 4 * static_cast<size_t>(b.end_column), bg + 4 * static_cast<size_t>(b.end_column),
                         static_cast<size_t>(width - b.end_column) * 4 * kBytes);
        }
        if (!axis_aligned) {
            for (int x = b.first_column; x < b.end_column; ++x) {
                general_pixel<Unit>(k, layer, layer_stride, x, y, bg + 4 * x, out + 4 * x);
            }
            continue;
        }
        double u0 = 0, v = 0;
        k.layer_point(b.first_column, y, &u0, &v);
        const bool row_outside = !(k.f.crop_top <= v && v <= k.f.crop_bottom);
        int y0, y1;
        double ty;
        k.axis(v, layer_height, &y0, &y1, &ty);
        const std::vector<Rgba>* top = nullptr;
        const std::vector<Rgba>* bottom = nullptr;
        if (!row_outside) {
            top = &buffer_for(y0, y1);
            bottom = &buffer_for(y1, y0);
        }
        if (plain_over) {
            plain_over_row<Unit>(columns.data(), row_outside ? nullptr : top->data(),
                                 row_outside ? nullptr : bottom->data(), ty, p.opacity, b.first_column,
                                 b.end_column, bg, out);
            continue;
        }
        for (int x = b.first_column; x < b.end_column; ++x) {
            const size_t i = static_cast<size_t>(x - b.first_column);
            const Column& c = columns[i];
            if (row_outside || c.outside) {
                if (out != bg) {
                    std::memcpy(out + 4 * x, bg + 4 * x, 4 * kBytes);
                }
                continue;
            }
            k.composite<Unit>(lerp((*top)[i], (*bottom)[i], ty), c.u, v, bg + 4 * x, out + 4 * x);
        }
    }
    return 0;
}

// The one-entry cache of a still layer over an unchanged background.
struct StaticCache {
    std::mutex mutex;
    std::unique_ptr<uint8_t[]> background;
    std::unique_ptr<uint8_t[]> layer;
    std::unique_ptr<uint8_t[]> result;
    size_t output_bytes = 0;
    size_t layer_bytes = 0;
    bool valid = false;
    uint64_t generation = 0;
    int output_width = 0, output_height = 0, layer_width = 0, layer_height = 0;
    tavik_transform_params params{};
    bool registered = false;
};

StaticCache& static_cache() {
    static StaticCache* cache = new StaticCache;
    return *cache;
}

void clear_cache_locked(StaticCache& c) {
    c.background.reset();
    c.layer.reset();
    c.result.reset();
    c.output_bytes = 0;
    c.layer_bytes = 0;
    c.valid = false;
}

void close_cache(void*) {
    StaticCache& c = static_cache();
    std::lock_guard lock(c.mutex);
    ++c.generation;
    clear_cache_locked(c);
    c.registered = false;
}

bool same_params(const tavik_transform_params& a, const tavik_transform_params& b) {
    return a.source_width == b.source_width && a.source_height == b.source_height &&
           a.pixel_aspect == b.pixel_aspect && a.translate_x == b.translate_x && a.translate_y == b.translate_y &&
           a.scale_x == b.scale_x && a.scale_y == b.scale_y && a.rotation_degrees == b.rotation_degrees &&
           a.blend_mode == b.blend_mode && a.anchor_x == b.anchor_x && a.anchor_y == b.anchor_y &&
           a.crop_x == b.crop_x && a.crop_y == b.crop_y && a.crop_width == b.crop_width &&
           a.crop_height == b.crop_height && a.opacity == b.opacity;
}

} // namespace

extern "C" {

int tavik_transform_rgba(uint8_t* destination, const uint8_t* background, const uint8_t* layer, int width, int rows,
                         int destination_stride, int background_stride, int layer_width, int layer_height,
                         int layer_stride, int row_offset, int frame_height, const tavik_transform_params* params) {
    return transform_pixels<Unit8>(destination, background, layer, width, rows, destination_stride,
                                   background_stride, layer_width, layer_height, layer_stride, row_offset,
                                   frame_height, params);
}

int tavik_transform_rgba64(uint16_t* destination, const uint16_t* background, const uint16_t* layer, int width,
                           int rows, int destination_stride, int background_stride, int layer_width,
                           int layer_height, int layer_stride, int row_offset, int frame_height,
                           const tavik_transform_params* params) {
    return transform_pixels<Unit16>(destination, background, layer, width, rows, destination_stride,
                                    background_stride, layer_width, layer_height, layer_stride, row_offset,
                                    frame_height, params);
}

void tavik_transform_fit_for(const tavik_transform_params* params, int output_width, int output_height,
                             tavik_transform_fit* fit) {
    fit_for(*params, output_width, output_height, *fit);
}

void tavik_transform_drawn_rows(const tavik_transform_params* params, int output_width, int output_height,
                                int* first_row, int* end_row) {
    *first_row = 0;
    *end_row = output_height;
    if (params == nullptr || output_width < 1 || output_height < 1 || params->source_width < 1 ||
        params->source_height < 1) {
        return;
    }
    tavik_transform_fit fit{};
    fit_for(*params, output_width, output_height, fit);
    const Bounds b = bounds_for(*params, fit, output_width, output_height);
    if (b.first_column >= b.end_column) {
        *first_row = 0;
        *end_row = 0;
        return;
    }
    *first_row = b.first_row;
    *end_row = b.end_row;
}

int tavik_transform_is_identity_layer(const tavik_transform_params* p, int output_width, int output_height,
                                      int layer_width, int layer_height) {
    return p != nullptr && p->pixel_aspect == 1.0 && p->source_width == output_width &&
                   output_width == layer_width && p->source_height == output_height &&
                   output_height == layer_height && p->translate_x == 0.0 && p->translate_y == 0.0 &&
                   p->scale_x == 1.0 && p->scale_y == 1.0 && p->rotation_degrees == 0.0 && p->crop_x == 0.0 &&
                   p->crop_y == 0.0 && p->crop_width == 1.0 && p->crop_height == 1.0 && p->opacity == 1.0 &&
                   p->blend_mode == 0 && p->mask_count == 0
               ? 1
               : 0;
}

void tavik_transform_set_bounds_fast_path_for_tests(int on) { bounds_fast_path.store(on); }
void tavik_transform_set_identity_fast_path_for_tests(int on) { identity_fast_path.store(on); }
void tavik_transform_set_axis_aligned_fast_path_for_tests(int on) { axis_aligned_fast_path.store(on); }

int tavik_static_transform_apply(const tavik_static_transform_request* r, int (*render)(void*), void* user_data) {
    constexpr size_t kLimit = 33554432;
    if (r == nullptr || r->destination == nullptr || r->background == nullptr || r->layer == nullptr ||
        r->params == nullptr || r->params->mask_count != 0 || r->output_width < 1 || r->output_height < 1 ||
        r->layer_width < 1 || r->layer_height < 1 || r->output_width >= 536870912 || r->layer_width >= 536870912 ||
        r->output_stride != 4 * r->output_width || r->layer_stride != 4 * r->layer_width) {
        return render(user_data);
    }
    const size_t output_bytes = static_cast<size_t>(r->output_stride) * static_cast<size_t>(r->output_height);
    const size_t layer_bytes = static_cast<size_t>(r->layer_stride) * static_cast<size_t>(r->layer_height);
    if (output_bytes > kLimit || layer_bytes > kLimit || output_bytes > 16777216 ||
        2 * output_bytes + layer_bytes > kLimit) {
        return render(user_data);
    }
    StaticCache& c = static_cache();
    uint64_t generation = 0;
    {
        std::unique_lock lock(c.mutex);
        if (!c.registered) {
            c.registered = true;
            mlt_factory_register_for_clean_up(&c, close_cache);
        }
        if (output_bytes < c.output_bytes) {
            lock.unlock();
            return render(user_data);
        }
        if (c.valid && c.output_width == r->output_width && c.output_height == r->output_height &&
            c.layer_width == r->layer_width && c.layer_height == r->layer_height && same_params(c.params, *r->params) &&
            c.layer_bytes == layer_bytes && std::memcmp(c.layer.get(), r->layer, layer_bytes) == 0 &&
            std::memcmp(c.background.get(), r->background, output_bytes) == 0) {
            std::memcpy(r->destination, c.result.get(), output_bytes);
            return 0;
        }
        c.valid = false;
        generation = ++c.generation;
        if (c.output_bytes != output_bytes || c.layer_bytes != layer_bytes) {
            clear_cache_locked(c);
            c.background.reset(new (std::nothrow) uint8_t[output_bytes]);
            c.result.reset(new (std::nothrow) uint8_t[output_bytes]);
            c.layer.reset(new (std::nothrow) uint8_t[layer_bytes]);
            if (!c.background || !c.result || !c.layer) {
                clear_cache_locked(c);
                lock.unlock();
                return render(user_data);
            }
            c.output_bytes = output_bytes;
            c.layer_bytes = layer_bytes;
        }
        std::memcpy(c.background.get(), r->background, output_bytes);
        std::memcpy(c.layer.get(), r->layer, layer_bytes);
        c.output_width = r->output_width;
        c.output_height = r->output_height;
        c.layer_width = r->layer_width;
        c.layer_height = r->layer_height;
        c.params = *r->params;
    }
    const int status = render(user_data);
    std::lock_guard lock(c.mutex);
    if (status == 0 && c.generation == generation && c.result) {
        std::memcpy(c.result.get(), r->destination, output_bytes);
        c.valid = true;
    }
    return status;
}

} // extern "C"
