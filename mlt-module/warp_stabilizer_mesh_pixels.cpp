// The stabiliser's mesh warp: every output pixel finds the display triangle
// that holds it and samples the source at the triangle's regular-grid
// position.
#include "warp_sampling.hpp"
#include "warp_stabilizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kMaxWidth8 = 0x1fffffff;
constexpr int kMaxWidth16 = 0xfffffff;

using MeshTriangle = tavik_warp_mesh_triangle;

} // namespace

struct tavik_warp_mesh_pixel_context {
    int width = 0;
    int height = 0;
    int is_16bit = 0;
    int bytes_per_pixel = 4;
    std::vector<MeshTriangle> triangles;
    tavik::module::SourcePicture source;
};

namespace {

struct Vertex {
    double x;
    double y;
    double u;
    double v;
};

bool make_triangle(const Vertex& a, const Vertex& b, const Vertex& c, int width, int height, MeshTriangle& out) {
    const double doubled = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (!std::isfinite(doubled) || !(doubled > 0.0)) {
        return false;
    }
    const auto clamp_to = [](double value, int limit) {
        return static_cast<int32_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
    };
    out.x0 = clamp_to(std::floor(std::min({a.x, b.x, c.x})) - 1.0, width);
    out.x1 = clamp_to(std::ceil(std::max({a.x, b.x, c.x})) + 1.0, width);
    out.y0 = clamp_to(std::floor(std::min({a.y, b.y, c.y})) - 1.0, height);
    out.y1 = clamp_to(std::ceil(std::max({a.y, b.y, c.y})) + 1.0, height);
    // b0 = c0 x + c2 y + c4 and b1 = c1 x + c3 y + c5.
    out.c[0] = (b.y - c.y) / doubled;
    out.c[2] = (c.x - b.x) / doubled;
    out.c[4] = -(out.c[0] * c.x + out.c[2] * c.y);
    out.c[1] = (c.y - a.y) / doubled;
    out.c[3] = (a.x - c.x) / doubled;
    out.c[5] = -(out.c[1] * c.x + out.c[3] * c.y);
    out.u[0] = a.u;
    out.u[1] = b.u;
    out.u[2] = c.u;
    out.v[0] = a.v;
    out.v[1] = b.v;
    out.v[2] = c.v;
    return true;
}

// The display grid's triangles for a W x H picture, cell by cell: (p00, p01,
// p11) then (p00, p11, p10). False when a triangle is folded or degenerate.
bool mesh_triangles(const double* grid, int32_t cols, int32_t rows, int width, int height,
                    std::vector<MeshTriangle>& triangles) {
    triangles.resize(static_cast<size_t>(2) * (cols - 1) * (rows - 1));
    const auto vertex = [&](int32_t col, int32_t row) {
        const double* point = grid + (static_cast<size_t>(row) * cols + col) * 2;
        return Vertex{point[0] * width, point[1] * height, static_cast<double>(col) / (cols - 1),
                      static_cast<double>(row) / (rows - 1)};
    };
    size_t next = 0;
    for (int32_t r = 0; r + 1 < rows; ++r) {
        for (int32_t c = 0; c + 1 < cols; ++c) {
            const Vertex p00 = vertex(c, r);
            const Vertex p01 = vertex(c + 1, r);
            const Vertex p11 = vertex(c + 1, r + 1);
            const Vertex p10 = vertex(c, r + 1);
            if (!make_triangle(p00, p01, p11, width, height, triangles[next++]) ||
                !make_triangle(p00, p11, p10, width, height, triangles[next++])) {
                return false;
            }
        }
    }
    return true;
}

int whole_image(void* image, int width, int height, int stride, int is_16bit, const double* grid, int32_t cols,
                int32_t rows) {
    if (tavik_warp_mesh_pixels_validate(grid, cols, rows) != 0) {
        return 1;
    }
    if (tavik_warp_mesh_pixels_is_identity(grid, cols, rows) != 0) {
        return 0;
    }
    tavik_warp_mesh_pixel_context* context =
        tavik_warp_mesh_pixel_context_new(image, width, height, stride, is_16bit, grid, cols, rows);
    if (context == nullptr) {
        return 1;
    }
    const int status = tavik_warp_mesh_pixels_process_rows(context, image, stride, 0, height);
    tavik_warp_mesh_pixel_context_free(context);
    return status;
}

} // namespace

extern "C" {

int tavik_warp_mesh_triangles(const double* grid, int32_t cols, int32_t rows, int width, int height,
                              tavik_warp_mesh_triangle* triangles, size_t capacity) {
    if (triangles == nullptr || width <= 0 || height <= 0 || tavik_warp_mesh_pixels_validate(grid, cols, rows) != 0 ||
        capacity < static_cast<size_t>(2) * (cols - 1) * (rows - 1)) {
        return 1;
    }
    std::vector<MeshTriangle> built;
    try {
        if (!mesh_triangles(grid, cols, rows, width, height, built)) {
            return 1;
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }
    std::copy(built.begin(), built.end(), triangles);
    return 0;
}

int tavik_warp_mesh_pixels_is_identity(const double* grid, int32_t cols, int32_t rows) {
    if (tavik_warp_mesh_pixels_validate(grid, cols, rows) != 0) {
        return 0;
    }
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const double* point = grid + (static_cast<size_t>(r) * cols + c) * 2;
            if (point[0] != static_cast<double>(c) / (cols - 1) || point[1] != static_cast<double>(r) / (rows - 1)) {
                return 0;
            }
        }
    }
    return 1;
}

tavik_warp_mesh_pixel_context* tavik_warp_mesh_pixel_context_new(const void* image, int width, int height,
                                                                 int stride, int is_16bit, const double* grid,
                                                                 int32_t cols, int32_t rows) {
    if (image == nullptr || width <= 0 || height <= 0 || stride <= 0 || is_16bit < 0 || is_16bit > 1 ||
        width > (is_16bit != 0 ? kMaxWidth16 : kMaxWidth8)) {
        return nullptr;
    }
    const int bytes_per_pixel = is_16bit != 0 ? 8 : 4;
    if (static_cast<int64_t>(stride) < static_cast<int64_t>(width) * bytes_per_pixel ||
        (is_16bit != 0 && stride % 2 != 0) || tavik_warp_mesh_pixels_validate(grid, cols, rows) != 0 ||
        tavik_warp_mesh_pixels_is_identity(grid, cols, rows) != 0) {
        return nullptr;
    }
    auto* context = new (std::nothrow) tavik_warp_mesh_pixel_context{};
    if (context == nullptr) {
        return nullptr;
    }
    context->width = width;
    context->height = height;
    context->is_16bit = is_16bit;
    context->bytes_per_pixel = bytes_per_pixel;
    bool ready = false;
    try {
        ready = mesh_triangles(grid, cols, rows, width, height, context->triangles) &&
                context->source.copy_from(image, width, height, stride, is_16bit);
    } catch (const std::bad_alloc&) {
        ready = false;
    }
    if (!ready) {
        delete context;
        return nullptr;
    }
    return context;
}

void tavik_warp_mesh_pixel_context_free(tavik_warp_mesh_pixel_context* context) { delete context; }

uint64_t tavik_warp_mesh_pixel_context_retained_bytes(const tavik_warp_mesh_pixel_context* context) {
    if (context == nullptr) {
        return 0;
    }
    uint64_t triangles = 0;
    uint64_t total = 0;
    if (__builtin_mul_overflow(uint64_t{112}, context->triangles.size(), &triangles) ||
        __builtin_add_overflow(triangles, uint64_t{48}, &total) ||
        __builtin_add_overflow(total, context->source.pixels.size(), &total)) {
        return UINT64_MAX;
    }
    return total;
}

int tavik_warp_mesh_pixels_process_rows(const tavik_warp_mesh_pixel_context* context, void* image, int stride,
                                        int first_row, int rows) {
    if (context == nullptr || image == nullptr || first_row < 0 || rows < 0 ||
        static_cast<int64_t>(first_row) + rows > context->height ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(context->width) * context->bytes_per_pixel ||
        (context->is_16bit != 0 && stride % 2 != 0)) {
        return 1;
    }
    if (rows == 0) {
        return 0;
    }
    const int width = context->width;
    const size_t row_bytes = static_cast<size_t>(width) * context->bytes_per_pixel;
    std::vector<uint8_t> done(static_cast<size_t>(width));
    for (int j = first_row; j < first_row + rows; ++j) {
        uint8_t* row = static_cast<uint8_t*>(image) + static_cast<size_t>(stride) * j;
        std::memset(row, 0, row_bytes);
        std::fill(done.begin(), done.end(), 0);
        int written = 0;
        const double cy = j + 0.5;
        for (const MeshTriangle& triangle : context->triangles) {
            if (j < triangle.y0 || j >= triangle.y1) {
                continue;
            }
            for (int i = triangle.x0; i < triangle.x1; ++i) {
                if (done[i] != 0) {
                    continue;
                }
                const double cx = i + 0.5;
                const double b0 = triangle.c[0] * cx + triangle.c[2] * cy + triangle.c[4];
                const double b1 = triangle.c[1] * cx + triangle.c[3] * cy + triangle.c[5];
                const double b2 = 1.0 - b0 - b1;
                if (b0 < -1e-9 || b1 < -1e-9 || b2 < -1e-9) {
                    continue;
                }
                const double u = b0 * triangle.u[0] + b1 * triangle.u[1] + b2 * triangle.u[2];
                const double v = b0 * triangle.v[0] + b1 * triangle.v[1] + b2 * triangle.v[2];
                if (!std::isfinite(u) || !std::isfinite(v)) {
                    continue;
                }
                tavik::module::store_tap(context->source.sample(u, v), context->source.opaque, context->is_16bit,
                                         row, i);
                done[i] = 1;
                ++written;
            }
        }
        if (written < width) {
            return 1;
        }
    }
    return 0;
}

int tavik_warp_mesh_pixels_rgba(uint8_t* image, int width, int height, int stride, const double* grid, int32_t cols,
                                int32_t rows) {
    return whole_image(image, width, height, stride, 0, grid, cols, rows);
}

int tavik_warp_mesh_pixels_rgba64(uint16_t* image, int width, int height, int stride, const double* grid,
                                  int32_t cols, int32_t rows) {
    return whole_image(image, width, height, stride, 1, grid, cols, rows);
}

} // extern "C"
