// Drop-shadow kernels. The triangular blur of the alpha uses running sums
// and first moments, so its cost per pixel does not grow with the softness.
#include "drop_shadow_pixels.hpp"

#include "kernel_args.hpp"
#include "pixel_formats.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

bool in_range(double v, double high) { return std::isfinite(v) && v >= 0.0 && v <= high; }

uint16_t blurred_code(double value, double normaliser) {
    const double v = value / normaliser;
    if (v <= 0.0) return 0;
    if (v >= 65535.0) return 65535;
    return static_cast<uint16_t>(std::floor(v + 0.5));
}

uint16_t code_of(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return static_cast<uint16_t>(std::floor(v + 0.5));
}

// The triangular blur of `count` values read through `at` into `out`.
template <typename Read, typename Write>
void blur_line(int count, double softness, int radius, double normaliser, std::vector<int64_t>& sums,
               std::vector<int64_t>& moments, Read at, Write out) {
    sums.assign(static_cast<size_t>(count) + 1, 0);
    moments.assign(static_cast<size_t>(count) + 1, 0);
    for (int m = 0; m < count; ++m) {
        const int64_t a = at(m);
        sums[m + 1] = sums[m] + a;
        moments[m + 1] = moments[m] + static_cast<int64_t>(m) * a;
    }
    const double s1 = softness + 1.0;
    for (int l = 0; l < count; ++l) {
        const int lo = std::max(l - radius, 0);
        const int hi = std::min(l + radius + 1, count);
        const double value = (s1 - l) * static_cast<double>(sums[l + 1] - sums[lo]) +
                             static_cast<double>(moments[l + 1] - moments[lo]) +
                             (s1 + l) * static_cast<double>(sums[hi] - sums[l + 1]) -
                             static_cast<double>(moments[hi] - moments[l + 1]);
        out(l, blurred_code(value, normaliser));
    }
}

uint16_t read_channel(const tavik_drop_shadow_context& c, int x, int y, int k) {
    const uint8_t* row = c.image + static_cast<int64_t>(c.stride) * y;
    return c.is_16bit != 0 ? reinterpret_cast<const uint16_t*>(row)[static_cast<size_t>(x) * 4 + k]
                           : tavik::module::widen8(row[static_cast<size_t>(x) * 4 + k]);
}

void write_channel(const tavik_drop_shadow_context& c, int x, int y, int k, uint16_t v) {
    uint8_t* row = c.image + static_cast<int64_t>(c.stride) * y;
    if (c.is_16bit != 0) {
        reinterpret_cast<uint16_t*>(row)[static_cast<size_t>(x) * 4 + k] = v;
    } else {
        row[static_cast<size_t>(x) * 4 + k] = tavik::module::narrow16(v);
    }
}

// One pixel of the composite on the 16-bit scale.
void apply_rgba64_pixel(const tavik_drop_shadow_parameters& p, double shadow, const uint16_t* in, uint16_t* out) {
    const double a_sh = p.opacity * (shadow / 65535.0) / 100.0;
    const double colour[3] = {p.color_r * 257.0, p.color_g * 257.0, p.color_b * 257.0};
    if (p.shadow_only != 0) {
        for (int k = 0; k < 3; ++k) out[k] = static_cast<uint16_t>(colour[k]);
        out[3] = code_of(a_sh * 65535.0);
        return;
    }
    const double a_s = in[3] / 65535.0;
    const double a_o = a_s + a_sh * (1.0 - a_s);
    if (a_o <= 0.0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    for (int k = 0; k < 3; ++k) out[k] = code_of((a_sh * colour[k] * (1.0 - a_s) + a_s * in[k]) / a_o);
    out[3] = code_of(a_o * 65535.0);
}

void composite_row(const tavik_drop_shadow_context& c, int y) {
    const uint16_t* matte = c.geometry.radius > 0 ? c.blurred : c.row_blurred;
    const auto sample = [&](int64_t x, int64_t row) -> double {
        if (x < 0 || row < 0 || x >= c.width || row >= c.height) return 0.0;
        return matte[static_cast<size_t>(row) * c.width + static_cast<size_t>(x)];
    };
    const double sy = y - c.geometry.dy;
    const double fy0 = std::floor(sy);
    const double fy = sy - fy0;
    const auto y0 = static_cast<int64_t>(fy0);
    for (int x = 0; x < c.width; ++x) {
        const double sx = x - c.geometry.dx;
        const double fx0 = std::floor(sx);
        const double fx = sx - fx0;
        const auto x0 = static_cast<int64_t>(fx0);
        const double top = sample(x0, y0) + fx * (sample(x0 + 1, y0) - sample(x0, y0));
        const double bottom = sample(x0, y0 + 1) + fx * (sample(x0 + 1, y0 + 1) - sample(x0, y0 + 1));
        const double shadow = top + fy * (bottom - top);
        uint16_t in[4];
        for (int k = 0; k < 4; ++k) in[k] = read_channel(c, x, y, k);
        uint16_t out[4];
        apply_rgba64_pixel(c.parameters, shadow, in, out);
        for (int k = 0; k < 4; ++k) write_channel(c, x, y, k, out[k]);
    }
}

template <typename T>
int whole_image(T* pixels, int width, int height, int stride, uint16_t* scratch, size_t scratch_elements,
                const tavik_drop_shadow_parameters* parameters) {
    const int deep = sizeof(T) == 2 ? 1 : 0;
    if (tavik_drop_shadow_validate(parameters) != 0 ||
        !tavik::module::packed_args_ok(pixels, width, height, stride, deep)) {
        return 1;
    }
    if (tavik_drop_shadow_leaves_unchanged(pixels, width, height, stride, deep, parameters) != 0) {
        return 0;
    }
    tavik_drop_shadow_context context;
    if (tavik_drop_shadow_context_init(&context, pixels, width, height, stride, deep, scratch, scratch_elements,
                                       parameters) != 0 ||
        tavik_drop_shadow_process_rows(&context, 0, 0, height) != 0 ||
        (context.geometry.radius > 0 && tavik_drop_shadow_process_columns(&context, 0, width) != 0)) {
        return 1;
    }
    return tavik_drop_shadow_process_rows(&context, 2, 0, height);
}

} // namespace

extern "C" {

int tavik_drop_shadow_validate(const tavik_drop_shadow_parameters* p) {
    return p != nullptr && in_range(p->direction, 360) && in_range(p->distance, 200) && in_range(p->softness, 100) &&
                   in_range(p->opacity, 100) && (p->shadow_only == 0 || p->shadow_only == 1)
               ? 0
               : 1;
}

int tavik_drop_shadow_is_identity(const tavik_drop_shadow_parameters* p) {
    return tavik_drop_shadow_validate(p) == 0 && p->opacity == 0.0 && p->shadow_only == 0;
}

int tavik_drop_shadow_leaves_unchanged(const void* pixels, int width, int height, int stride, int is_16bit,
                                       const tavik_drop_shadow_parameters* p) {
    if (tavik_drop_shadow_is_identity(p)) {
        return 1;
    }
    if (p == nullptr || p->shadow_only != 0 || !tavik::module::packed_args_ok(pixels, width, height, stride, is_16bit)) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bytes + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x) {
            const bool full = is_16bit != 0 ? reinterpret_cast<const uint16_t*>(row)[x * 4 + 3] == 65535
                                            : row[x * 4 + 3] == 255;
            if (!full) {
                return 0;
            }
        }
    }
    return 1;
}

size_t tavik_drop_shadow_scratch_elements(int width, int height) {
    return width <= 0 || height <= 0 ? 0 : 2 * static_cast<size_t>(width) * static_cast<size_t>(height);
}

int tavik_drop_shadow_geometry_prepare(const tavik_drop_shadow_parameters* p, tavik_drop_shadow_geometry* g) {
    if (tavik_drop_shadow_validate(p) != 0 || g == nullptr) {
        return 1;
    }
    const double s = p->softness;
    const int r = static_cast<int>(std::ceil(s));
    const double radians = p->direction * std::acos(-1.0) / 180.0;
    *g = {r, s + 1.0 + 2.0 * ((s + 1.0) * r - r * (r + 1) / 2.0), p->distance * std::sin(radians),
          -p->distance * std::cos(radians)};
    return std::isfinite(g->normaliser) && std::isfinite(g->dx) && std::isfinite(g->dy) && g->normaliser > 0.0 ? 0
                                                                                                               : 1;
}

int tavik_drop_shadow_context_init(tavik_drop_shadow_context* c, void* pixels, int width, int height, int stride,
                                   int is_16bit, uint16_t* scratch, size_t scratch_elements,
                                   const tavik_drop_shadow_parameters* p) {
    if (c == nullptr || scratch == nullptr || !tavik::module::packed_args_ok(pixels, width, height, stride, is_16bit) ||
        scratch_elements < tavik_drop_shadow_scratch_elements(width, height)) {
        return 1;
    }
    tavik_drop_shadow_geometry g;
    if (tavik_drop_shadow_geometry_prepare(p, &g) != 0) {
        return 1;
    }
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    *c = {static_cast<uint8_t*>(pixels), width, height, stride, is_16bit, g, *p, scratch, scratch + plane};
    return 0;
}

int tavik_drop_shadow_process_rows(tavik_drop_shadow_context* c, int pass, int first_row, int row_count) {
    if (c == nullptr || (pass != 0 && pass != 2) || first_row < 0 || row_count < 0 ||
        static_cast<int64_t>(first_row) + row_count > c->height) {
        return 1;
    }
    std::vector<int64_t> sums;
    std::vector<int64_t> moments;
    for (int y = first_row; y < first_row + row_count; ++y) {
        if (pass == 2) {
            composite_row(*c, y);
            continue;
        }
        uint16_t* out = c->row_blurred + static_cast<size_t>(y) * c->width;
        blur_line(
            c->width, c->parameters.softness, c->geometry.radius, c->geometry.normaliser, sums, moments,
            [&](int x) { return read_channel(*c, x, y, 3); }, [&](int x, uint16_t v) { out[x] = v; });
    }
    return 0;
}

int tavik_drop_shadow_process_columns(tavik_drop_shadow_context* c, int first_column, int column_count) {
    if (c == nullptr || first_column < 0 || column_count < 0 ||
        static_cast<int64_t>(first_column) + column_count > c->width) {
        return 1;
    }
    std::vector<int64_t> sums;
    std::vector<int64_t> moments;
    const size_t w = static_cast<size_t>(c->width);
    for (int x = first_column; x < first_column + column_count; ++x) {
        blur_line(
            c->height, c->parameters.softness, c->geometry.radius, c->geometry.normaliser, sums, moments,
            [&](int y) { return c->row_blurred[y * w + x]; }, [&](int y, uint16_t v) { c->blurred[y * w + x] = v; });
    }
    return 0;
}

int tavik_drop_shadow_rgba(uint8_t* pixels, int width, int height, int stride, uint16_t* scratch,
                           size_t scratch_elements, const tavik_drop_shadow_parameters* parameters) {
    return whole_image(pixels, width, height, stride, scratch, scratch_elements, parameters);
}

int tavik_drop_shadow_rgba64(uint16_t* pixels, int width, int height, int stride, uint16_t* scratch,
                             size_t scratch_elements, const tavik_drop_shadow_parameters* parameters) {
    return whole_image(pixels, width, height, stride, scratch, scratch_elements, parameters);
}

} // extern "C"
