// Magnify kernels. The lens window is copied before any row is rewritten,
// so slices may change the picture in place while reading the copy.
#include "magnify_pixels.hpp"

#include "kernel_args.hpp"
#include "warp_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

struct tavik_magnify_context {
    tavik_magnify_parameters block;
    int width;
    int height;
    int is_16bit;
    tavik_magnify_geometry geometry;
    double aspect;
    std::vector<uint16_t> window; // window width x height, 16-bit RGBA
};

namespace {

using tavik::module::PremultipliedTap;

bool aspect_valid(double aspect) { return std::isfinite(aspect) && aspect > 0.0 && aspect <= 2147483647.0; }

bool fits_int32(double v) {
    return std::isfinite(v) && v >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
           v <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

// Premultiplied tap of the window at picture coordinates; transparent
// outside it.
PremultipliedTap window_tap(const tavik_magnify_context& c, int64_t x, int64_t y) {
    const tavik_magnify_geometry& g = c.geometry;
    const int64_t wx = x - g.window_x;
    const int64_t wy = y - g.window_y;
    if (wx < 0 || wy < 0 || wx >= g.window_width || wy >= g.window_height) {
        return {};
    }
    const uint16_t* p = &c.window[(static_cast<size_t>(wy) * g.window_width + static_cast<size_t>(wx)) * 4];
    const double scale = p[3] / 65535.0;
    return {p[0] * scale, p[1] * scale, p[2] * scale, double(p[3])};
}

} // namespace

extern "C" {

int tavik_magnify_validate(const tavik_magnify_parameters* b, double aspect) {
    if (b == nullptr || !aspect_valid(aspect)) {
        return 1;
    }
    const auto within = [](double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; };
    const bool ok = within(b->center_x, 0, 1) && within(b->center_y, 0, 1) && within(b->magnification, 1, 10) &&
                    b->shape < 2 && within(b->size, 1, 1000) && within(b->feather, 0, 50);
    return ok ? 0 : 1;
}

int tavik_magnify_is_identity(const tavik_magnify_parameters* b, double aspect) {
    return tavik_magnify_validate(b, aspect) == 0 && b->magnification == 1.0;
}

int tavik_magnify_geometry_prepare(const tavik_magnify_parameters* b, int width, int height,
                                   tavik_magnify_geometry* g, double aspect) {
    if (b == nullptr || g == nullptr || !aspect_valid(aspect) || width < 1 || height < 1) {
        return 1;
    }
    const double cx = b->center_x * width;
    const double cy = b->center_y * height;
    const double bounds[4] = {std::floor(cx - b->size / aspect), std::ceil(cx + b->size / aspect) + 1.0,
                              std::floor(cy - b->size), std::ceil(cy + b->size) + 1.0};
    for (double bound : bounds) {
        if (!fits_int32(bound)) {
            return 1;
        }
    }
    *g = {};
    g->cx = cx;
    g->cy = cy;
    g->output_x0 = static_cast<int32_t>(std::clamp(bounds[0], 0.0, double(width)));
    g->output_x1 = static_cast<int32_t>(std::clamp(bounds[1], 0.0, double(width)));
    g->output_y0 = static_cast<int32_t>(std::clamp(bounds[2], 0.0, double(height)));
    g->output_y1 = static_cast<int32_t>(std::clamp(bounds[3], 0.0, double(height)));
    if (g->output_x0 >= g->output_x1 || g->output_y0 >= g->output_y1) {
        g->output_x0 = g->output_x1 = g->output_y0 = g->output_y1 = 0;
        return 0;
    }
    g->window_x = std::max(g->output_x0 - 1, 0);
    g->window_y = std::max(g->output_y0 - 1, 0);
    g->window_width = std::min(g->output_x1 + 1, width) - g->window_x;
    g->window_height = std::min(g->output_y1 + 1, height) - g->window_y;
    return 0;
}

tavik_magnify_context* tavik_magnify_context_new(const void* image, int width, int height, int stride, int is_16bit,
                                                 const tavik_magnify_parameters* block, double aspect) {
    if (!tavik::module::packed_args_ok(image, width, height, stride, is_16bit) ||
        tavik_magnify_validate(block, aspect) != 0 || block->magnification == 1.0) {
        return nullptr;
    }
    auto* c = new (std::nothrow) tavik_magnify_context{*block, width, height, is_16bit, {}, aspect, {}};
    if (c == nullptr) {
        return nullptr;
    }
    if (tavik_magnify_geometry_prepare(block, width, height, &c->geometry, aspect) != 0) {
        delete c;
        return nullptr;
    }
    const tavik_magnify_geometry& g = c->geometry;
    try {
        c->window.resize(static_cast<size_t>(g.window_width) * static_cast<size_t>(g.window_height) * 4);
    } catch (const std::bad_alloc&) {
        delete c;
        return nullptr;
    }
    const auto* bytes = static_cast<const uint8_t*>(image);
    for (int y = 0; y < g.window_height; ++y) {
        const uint8_t* row = bytes + static_cast<int64_t>(stride) * (g.window_y + y);
        uint16_t* out = &c->window[static_cast<size_t>(y) * g.window_width * 4];
        for (int x = 0; x < g.window_width * 4; ++x) {
            const size_t at = static_cast<size_t>(g.window_x) * 4 + x;
            out[x] = is_16bit != 0 ? reinterpret_cast<const uint16_t*>(row)[at] : tavik::module::widen8(row[at]);
        }
    }
    return c;
}

void tavik_magnify_context_free(tavik_magnify_context* context) { delete context; }

uint64_t tavik_magnify_context_retained_bytes(const tavik_magnify_context* c) {
    if (c == nullptr) {
        return 0;
    }
    return sizeof(tavik_magnify_context) +
           static_cast<uint64_t>(c->geometry.window_width) * static_cast<uint64_t>(c->geometry.window_height) * 8;
}

int tavik_magnify_process_rows(const tavik_magnify_context* c, void* image, int stride, int first_row,
                               int row_count) {
    if (c == nullptr || !tavik::module::packed_args_ok(image, c->width, c->height, stride, c->is_16bit) ||
        first_row < 0 || row_count < 0 || static_cast<int64_t>(first_row) + row_count > c->height) {
        return 1;
    }
    const tavik_magnify_geometry& g = c->geometry;
    const tavik_magnify_parameters& b = c->block;
    const double edge = std::min(b.feather, b.size);
    const int top = std::max(first_row, g.output_y0);
    const int bottom = std::min(first_row + row_count, g.output_y1);
    for (int i = top; i < bottom; ++i) {
        auto* row = static_cast<uint8_t*>(image) + static_cast<int64_t>(stride) * i;
        for (int j = g.output_x0; j < g.output_x1; ++j) {
            const double dx = (j - g.cx) * c->aspect;
            const double dy = i - g.cy;
            const double n = b.shape == 1 ? std::max(std::abs(dx), std::abs(dy)) : std::hypot(dx, dy);
            if (n > b.size) {
                continue;
            }
            double q = 1.0;
            if (edge != 0.0 && n > b.size - edge) {
                const double m = (b.size - n) / edge;
                q = m * m * (3.0 - 2.0 * m);
            }
            if (q <= 0.0) {
                continue;
            }
            const PremultipliedTap own = window_tap(*c, j, i);
            const double sx = g.cx + (j - g.cx) / b.magnification;
            const double sy = g.cy + (i - g.cy) / b.magnification;
            const double fx0 = std::floor(sx);
            const double fy0 = std::floor(sy);
            const auto x0 = static_cast<int64_t>(fx0);
            const auto y0 = static_cast<int64_t>(fy0);
            using tavik::module::detail::lerp;
            const PremultipliedTap magnified =
                lerp(lerp(window_tap(*c, x0, y0), window_tap(*c, x0 + 1, y0), sx - fx0),
                     lerp(window_tap(*c, x0, y0 + 1), window_tap(*c, x0 + 1, y0 + 1), sx - fx0), sy - fy0);
            tavik::module::store_tap(lerp(own, magnified, q), false, c->is_16bit, row, j);
        }
    }
    return 0;
}

int tavik_magnify_rgba(uint8_t* image, int width, int height, int stride, const tavik_magnify_parameters* block,
                       double aspect) {
    if (tavik_magnify_validate(block, aspect) != 0) {
        return 1;
    }
    if (block->magnification == 1.0) {
        return 0;
    }
    tavik_magnify_context* c = tavik_magnify_context_new(image, width, height, stride, 0, block, aspect);
    const int status = c != nullptr ? tavik_magnify_process_rows(c, image, stride, 0, height) : 1;
    tavik_magnify_context_free(c);
    return status;
}

int tavik_magnify_rgba64(uint16_t* image, int width, int height, int stride, const tavik_magnify_parameters* block,
                         double aspect) {
    if (tavik_magnify_validate(block, aspect) != 0) {
        return 1;
    }
    if (block->magnification == 1.0) {
        return 0;
    }
    tavik_magnify_context* c = tavik_magnify_context_new(image, width, height, stride, 1, block, aspect);
    const int status = c != nullptr ? tavik_magnify_process_rows(c, image, stride, 0, height) : 1;
    tavik_magnify_context_free(c);
    return status;
}

} // extern "C"
