// Corner pin kernels: the homography of a quad, the inverse sampling of the
// source copy, and the edge coverage that anti-aliases the quad's border.
#include "corner_pin_pixels.hpp"
#include "warp_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

struct tavik_corner_pin_context {
    int width = 0;
    int height = 0;
    int is_16bit = 0;
    int bytes_per_pixel = 4;
    tavik_corner_pin_geometry geometry{};
    // Empty when the geometry is not renderable.
    tavik::module::SourcePicture source;
};

namespace {

constexpr double kTiny = 1e-12;
constexpr int kMaxHeight = 1073741823;
constexpr int kMaxWidth8 = 536870911;
constexpr int kMaxWidth16 = 268435455;

bool block_in_range(const tavik_corner_pin_parameters* block, double low, double high) {
    if (block == nullptr) {
        return false;
    }
    const double* values = &block->upper_left_x;
    for (int i = 0; i < 8; ++i) {
        if (!std::isfinite(values[i]) || values[i] < low || values[i] > high) {
            return false;
        }
    }
    return true;
}

struct Point {
    double x;
    double y;
};

// The quad's corners in cyclic order: upper left, upper right, lower right,
// lower left.
void cyclic_corners(const tavik_corner_pin_parameters& block, Point corners[4]) {
    corners[0] = {block.upper_left_x, block.upper_left_y};
    corners[1] = {block.upper_right_x, block.upper_right_y};
    corners[2] = {block.lower_right_x, block.lower_right_y};
    corners[3] = {block.lower_left_x, block.lower_left_y};
}

bool usable_weight(double value) { return std::isfinite(value) && std::fabs(value) > kTiny && value > 0.0; }

// Fills `out` for a usable quad; false leaves it untouched.
bool prepare(const tavik_corner_pin_parameters& block, int width, int height, int edge_repeat,
             tavik_corner_pin_geometry& out) {
    Point p[4];
    cyclic_corners(block, p);
    double area = 0.0;
    for (int i = 0; i < 4; ++i) {
        const Point& a = p[i];
        const Point& b = p[(i + 1) % 4];
        area += a.x * b.y - b.x * a.y;
    }
    area *= 0.5;
    if (!std::isfinite(area) || std::fabs(area) <= kTiny) {
        return false;
    }
    const double sum_x = p[0].x - p[1].x + p[2].x - p[3].x;
    const double sum_y = p[0].y - p[1].y + p[2].y - p[3].y;
    double g = 0.0;
    double h = 0.0;
    if (std::fabs(sum_x) > kTiny || std::fabs(sum_y) > kTiny) {
        const double dx1 = p[1].x - p[2].x;
        const double dx2 = p[3].x - p[2].x;
        const double dy1 = p[1].y - p[2].y;
        const double dy2 = p[3].y - p[2].y;
        const double den = dx1 * dy2 - dy1 * dx2;
        if (std::fabs(den) <= kTiny) {
            return false;
        }
        g = (sum_x * dy2 - dx2 * sum_y) / den;
        h = (dx1 * sum_y - dy1 * sum_x) / den;
    }
    if (!usable_weight(g + 1.0) || !usable_weight(g + h + 1.0) || !usable_weight(h + 1.0)) {
        return false;
    }
    const double a = p[1].x - p[0].x + g * p[1].x;
    const double b = p[3].x - p[0].x + h * p[3].x;
    const double c = p[0].x;
    const double d = p[1].y - p[0].y + g * p[1].y;
    const double e = p[3].y - p[0].y + h * p[3].y;
    const double f = p[0].y;
    const double det = a * (e - f * h) - b * (d - f * g) + c * (d * h - e * g);
    if (!std::isfinite(det) || std::fabs(det) <= kTiny) {
        return false;
    }
    const double inverse[9] = {e - f * h, c * h - b,  b * f - c * e, f * g - d, a - c * g,
                               c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
    tavik_corner_pin_geometry geometry{};
    geometry.edge_repeat = edge_repeat;
    double* rows[3] = {geometry.inverse_x, geometry.inverse_y, geometry.inverse_w};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            const double value = inverse[r * 3 + k] / det;
            if (!std::isfinite(value)) {
                return false;
            }
            rows[r][k] = value;
        }
        rows[r][0] /= width;
        rows[r][1] /= height;
    }
    const double sign = area > 0.0 ? 1.0 : -1.0;
    for (int k = 0; k < 4; ++k) {
        const Point& from = p[k];
        const Point& to = p[(k + 1) % 4];
        const Point& opposite = p[k ^ 2];
        const double wv = width * (to.x - from.x);
        const double hv = height * (to.y - from.y);
        const double length = std::hypot(wv, hv);
        if (!(length > kTiny)) {
            return false;
        }
        const double cross = (to.x - from.x) * (opposite.y - from.y) - (to.y - from.y) * (opposite.x - from.x);
        if (!(sign * cross > kTiny)) {
            return false;
        }
        geometry.edge_a[k] = -hv * sign / length;
        geometry.edge_b[k] = sign * wv / length;
        geometry.edge_c[k] = sign * (width * from.x * hv - height * from.y * wv) / length;
        geometry.edge_half_pixel[k] = (std::fabs(geometry.edge_a[k]) + std::fabs(geometry.edge_b[k])) / 2.0;
    }
    if (edge_repeat != 0) {
        geometry.output_x0 = 0;
        geometry.output_x1 = width;
        geometry.output_y0 = 0;
        geometry.output_y1 = height;
    } else {
        double min_x = p[0].x;
        double max_x = p[0].x;
        double min_y = p[0].y;
        double max_y = p[0].y;
        for (const Point& corner : p) {
            min_x = std::min(min_x, corner.x);
            max_x = std::max(max_x, corner.x);
            min_y = std::min(min_y, corner.y);
            max_y = std::max(max_y, corner.y);
        }
        const auto clamp_to = [](double value, int limit) {
            return static_cast<int32_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
        };
        geometry.output_x0 = clamp_to(std::floor(min_x * width) - 1.0, width);
        geometry.output_x1 = clamp_to(std::ceil(max_x * width) + 1.0, width);
        geometry.output_y0 = clamp_to(std::floor(min_y * height) - 1.0, height);
        geometry.output_y1 = clamp_to(std::ceil(max_y * height) + 1.0, height);
    }
    geometry.renderable =
        (geometry.output_x1 > geometry.output_x0 && geometry.output_y1 > geometry.output_y0) ? 1 : 0;
    out = geometry;
    return true;
}

using tavik::module::PremultipliedTap;

// The premultiplied source colour seen at output point (x, y); transparent
// black where the point maps outside the picture or behind the viewer.
PremultipliedTap sample_output(const tavik_corner_pin_context& context, double x, double y) {
    const tavik_corner_pin_geometry& geometry = context.geometry;
    const double w = geometry.inverse_w[0] * x + geometry.inverse_w[1] * y + geometry.inverse_w[2];
    if (!std::isfinite(w) || std::fabs(w) <= kTiny) {
        return {};
    }
    const double s = (geometry.inverse_x[0] * x + geometry.inverse_x[1] * y + geometry.inverse_x[2]) / w;
    const double t = (geometry.inverse_y[0] * x + geometry.inverse_y[1] * y + geometry.inverse_y[2]) / w;
    if (!std::isfinite(s) || !std::isfinite(t)) {
        return {};
    }
    if (geometry.edge_repeat != 0) {
        if (!(w > kTiny)) {
            return {};
        }
    } else if (s < -kTiny || s > 1.0 + kTiny || t < -kTiny || t > 1.0 + kTiny) {
        return {};
    }
    return context.source.sample(s, t);
}

void render_pixel(const tavik_corner_pin_context& context, int x, int y, uint8_t* row) {
    const tavik_corner_pin_geometry& geometry = context.geometry;
    const double cx = x + 0.5;
    const double cy = y + 0.5;
    PremultipliedTap colour;
    if (geometry.edge_repeat != 0) {
        colour = sample_output(context, cx, cy);
    } else {
        bool straddles = false;
        for (int k = 0; k < 4; ++k) {
            const double distance = geometry.edge_a[k] * cx + geometry.edge_b[k] * cy + geometry.edge_c[k];
            if (distance < -geometry.edge_half_pixel[k]) {
                return;
            }
            straddles = straddles || distance < geometry.edge_half_pixel[k];
        }
        if (straddles) {
            constexpr double kOffsets[4][2] = {{-0.25, -0.25}, {0.25, -0.25}, {-0.25, 0.25}, {0.25, 0.25}};
            for (const auto& offset : kOffsets) {
                const PremultipliedTap sub = sample_output(context, cx + offset[0], cy + offset[1]);
                colour.r += 0.25 * sub.r;
                colour.g += 0.25 * sub.g;
                colour.b += 0.25 * sub.b;
                colour.a += 0.25 * sub.a;
            }
        } else {
            colour = sample_output(context, cx, cy);
        }
    }
    tavik::module::store_tap(colour, context.source.opaque, context.is_16bit, row, x);
}

tavik_corner_pin_context* new_context(const void* image, int width, int height, int stride, int is_16bit,
                                      const tavik_corner_pin_parameters* block, int edge_repeat, bool extended) {
    if (image == nullptr || is_16bit < 0 || is_16bit > 1 || stride <= 0 || width <= 0 || height <= 0 ||
        height > kMaxHeight || width > (is_16bit != 0 ? kMaxWidth16 : kMaxWidth8)) {
        return nullptr;
    }
    const int bytes_per_pixel = is_16bit != 0 ? 8 : 4;
    if (static_cast<int64_t>(stride) < static_cast<int64_t>(width) * bytes_per_pixel ||
        (is_16bit != 0 && stride % 2 != 0)) {
        return nullptr;
    }
    const bool valid = extended ? tavik_corner_pin_validate_extended(block) == 0 : tavik_corner_pin_validate(block) == 0;
    if (!valid || edge_repeat < 0 || edge_repeat > 1 || tavik_corner_pin_is_identity(block) != 0) {
        return nullptr;
    }
    auto* context = new (std::nothrow) tavik_corner_pin_context{};
    if (context == nullptr) {
        return nullptr;
    }
    context->width = width;
    context->height = height;
    context->is_16bit = is_16bit;
    context->bytes_per_pixel = bytes_per_pixel;
    context->geometry.edge_repeat = edge_repeat;
    prepare(*block, width, height, edge_repeat, context->geometry);
    if (context->geometry.renderable == 0) {
        return context;
    }
    const uint64_t row_bytes = static_cast<uint64_t>(width) * bytes_per_pixel;
    const uint64_t total = row_bytes * static_cast<uint64_t>(height);
    if (total / row_bytes != static_cast<uint64_t>(height) || total > std::numeric_limits<size_t>::max() / 2 ||
        !context->source.copy_from(image, width, height, stride, is_16bit)) {
        delete context;
        return nullptr;
    }
    return context;
}

int whole_image(void* image, int width, int height, int stride, int is_16bit,
                const tavik_corner_pin_parameters* block) {
    if (image == nullptr || tavik_corner_pin_validate(block) != 0 || width <= 0 || height <= 0 ||
        stride <= 0) {
        return 1;
    }
    if (tavik_corner_pin_is_identity(block) != 0) {
        return 0;
    }
    tavik_corner_pin_context* context = tavik_corner_pin_context_new(image, width, height, stride, is_16bit, block);
    if (context == nullptr) {
        return 1;
    }
    const int status = tavik_corner_pin_process_rows(context, image, stride, 0, height);
    tavik_corner_pin_context_free(context);
    return status;
}

} // namespace

extern "C" {

int tavik_corner_pin_validate(const tavik_corner_pin_parameters* block) {
    return block_in_range(block, -1.0, 2.0) ? 0 : 1;
}

int tavik_corner_pin_validate_extended(const tavik_corner_pin_parameters* block) {
    return block_in_range(block, -16.0, 17.0) ? 0 : 1;
}

int tavik_corner_pin_is_identity(const tavik_corner_pin_parameters* block) {
    if (tavik_corner_pin_validate_extended(block) != 0) {
        return 0;
    }
    return (block->upper_left_x == 0.0 && block->upper_left_y == 0.0 && block->upper_right_x == 1.0 &&
            block->upper_right_y == 0.0 && block->lower_left_x == 0.0 && block->lower_left_y == 1.0 &&
            block->lower_right_x == 1.0 && block->lower_right_y == 1.0)
               ? 1
               : 0;
}

void tavik_corner_pin_geometry_prepare(const tavik_corner_pin_parameters* block, int width, int height,
                                       int edge_repeat, tavik_corner_pin_geometry* geometry) {
    if (geometry == nullptr) {
        return;
    }
    *geometry = tavik_corner_pin_geometry{};
    geometry->edge_repeat = edge_repeat;
    if (block == nullptr || width <= 0 || height <= 0) {
        return;
    }
    prepare(*block, width, height, edge_repeat, *geometry);
}

tavik_corner_pin_context* tavik_corner_pin_context_new(const void* image, int width, int height, int stride,
                                                       int is_16bit, const tavik_corner_pin_parameters* block) {
    return new_context(image, width, height, stride, is_16bit, block, 0, false);
}

tavik_corner_pin_context* tavik_corner_pin_context_new_guarded(const void* image, int width, int height,
                                                               int stride, int is_16bit,
                                                               const tavik_corner_pin_parameters* block,
                                                               int edge_repeat) {
    return new_context(image, width, height, stride, is_16bit, block, edge_repeat, false);
}

tavik_corner_pin_context* tavik_corner_pin_context_new_extended(const void* image, int width, int height,
                                                                int stride, int is_16bit,
                                                                const tavik_corner_pin_parameters* block) {
    return new_context(image, width, height, stride, is_16bit, block, 0, true);
}

void tavik_corner_pin_context_free(tavik_corner_pin_context* context) { delete context; }

uint64_t tavik_corner_pin_context_retained_bytes(const tavik_corner_pin_context* context) {
    if (context == nullptr) {
        return 0;
    }
    return sizeof(tavik_corner_pin_context) + context->source.pixels.size();
}

int tavik_corner_pin_process_rows(const tavik_corner_pin_context* context, void* image, int stride, int first_row,
                                  int row_count) {
    if (context == nullptr || image == nullptr || first_row < 0 || row_count < 0 ||
        static_cast<int64_t>(first_row) + row_count > context->height ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(context->width) * context->bytes_per_pixel) {
        return 1;
    }
    const tavik_corner_pin_geometry& geometry = context->geometry;
    const size_t row_bytes = static_cast<size_t>(context->width) * context->bytes_per_pixel;
    for (int y = first_row; y < first_row + row_count; ++y) {
        uint8_t* row = static_cast<uint8_t*>(image) + static_cast<size_t>(stride) * y;
        std::memset(row, 0, row_bytes);
        if (geometry.renderable == 0 || y < geometry.output_y0 || y >= geometry.output_y1) {
            continue;
        }
        for (int x = geometry.output_x0; x < geometry.output_x1; ++x) {
            render_pixel(*context, x, y, row);
        }
    }
    return 0;
}

int tavik_corner_pin_rgba(uint8_t* image, int width, int height, int stride,
                          const tavik_corner_pin_parameters* block) {
    return whole_image(image, width, height, stride, 0, block);
}

int tavik_corner_pin_rgba64(uint16_t* image, int width, int height, int stride,
                            const tavik_corner_pin_parameters* block) {
    return whole_image(image, width, height, stride, 1, block);
}

} // extern "C"
