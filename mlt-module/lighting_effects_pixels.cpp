// Lighting kernels: a falloff per pixel from the light's shape, then
// integer gains on the 16-bit scale.
#include "lighting_effects_pixels.hpp"

#include "kernel_args.hpp"
#include "pixel_formats.hpp"

#include <algorithm>
#include <cmath>
#include <new>

struct tavik_lighting_effects_context {
    int width;
    int height;
    int is_16bit;
    int light_type;
    double sample_aspect;
    double cx;
    double cy;
    double cos_angle;
    double sin_angle;
    double radius;
    uint64_t ambient[3];
    uint64_t light[3];
};

namespace {

bool in_range(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

uint64_t falloff(const tavik_lighting_effects_context& c, int x, int y) {
    if (c.light_type == 2) {
        return 65535;
    }
    if (c.radius == 0.0) {
        return 0;
    }
    const double ox = c.sample_aspect * x - c.cx;
    const double oy = y - c.cy;
    double a;
    if (c.light_type == 1) {
        a = (ox * ox + oy * oy) / (c.radius * c.radius);
    } else {
        const double along = ox * c.cos_angle + oy * c.sin_angle;
        const double across = oy * c.cos_angle - ox * c.sin_angle;
        const double minor = c.radius / 2.0;
        a = along * along / (c.radius * c.radius) + across * across / (minor * minor);
    }
    if (a >= 1.0) {
        return 0;
    }
    return static_cast<uint64_t>(std::floor((1.0 - a) * (1.0 - a) * 65535.0 + 0.5));
}

template <typename T>
int whole_image(const T* source, int width, int height, int source_stride, T* destination, int destination_stride,
                const tavik_lighting_effects_parameters* parameters) {
    tavik_lighting_effects_context* c =
        tavik_lighting_effects_context_new(width, height, sizeof(T) == 2 ? 1 : 0, parameters);
    const int status = c != nullptr ? tavik_lighting_effects_process_rows(c, source, source_stride, destination,
                                                                          destination_stride, 0, height)
                                    : 1;
    tavik_lighting_effects_context_free(c);
    return status;
}

} // namespace

extern "C" {

int tavik_lighting_effects_validate(const tavik_lighting_effects_parameters* p) {
    return p != nullptr && p->light_type >= 0 && p->light_type <= 2 && in_range(p->center_x, 0, 1) &&
                   in_range(p->center_y, 0, 1) && in_range(p->intensity, 0, 100) && in_range(p->angle, 0, 360) &&
                   in_range(p->distance, 0, 1) && in_range(p->ambient_level, 0, 100) &&
                   std::isfinite(p->sample_aspect) && p->sample_aspect > 0.0
               ? 0
               : 1;
}

int tavik_lighting_effects_is_identity(const tavik_lighting_effects_parameters* p) {
    return tavik_lighting_effects_validate(p) == 0 && p->intensity == 0.0 && p->ambient_level == 100.0 &&
           p->ambient_r == 255 && p->ambient_g == 255 && p->ambient_b == 255;
}

tavik_lighting_effects_context* tavik_lighting_effects_context_new(int width, int height, int is_16bit,
                                                                   const tavik_lighting_effects_parameters* p) {
    if (width < 1 || height < 1 || (is_16bit != 0 && is_16bit != 1) ||
        width > (is_16bit != 0 ? tavik::module::kMaxWidthRgba64 : tavik::module::kMaxWidthRgba) ||
        tavik_lighting_effects_validate(p) != 0) {
        return nullptr;
    }
    auto* c = new (std::nothrow) tavik_lighting_effects_context{};
    if (c == nullptr) {
        return nullptr;
    }
    const double radians = p->angle * std::acos(-1.0) / 180.0;
    c->width = width;
    c->height = height;
    c->is_16bit = is_16bit;
    c->light_type = p->light_type;
    c->sample_aspect = p->sample_aspect;
    c->cx = p->sample_aspect * p->center_x * (width - 1);
    c->cy = p->center_y * (height - 1);
    c->cos_angle = std::cos(radians);
    c->sin_angle = std::sin(radians);
    c->radius = std::min(p->sample_aspect * width, static_cast<double>(height)) * p->distance;
    const auto level = [](double percent) {
        return static_cast<uint64_t>(std::floor(percent * 65535.0 / 100.0 + 0.5));
    };
    const uint64_t ambient_level = level(p->ambient_level);
    const uint64_t intensity = level(p->intensity);
    const uint8_t ambient[3] = {p->ambient_r, p->ambient_g, p->ambient_b};
    const uint8_t light[3] = {p->light_r, p->light_g, p->light_b};
    for (int k = 0; k < 3; ++k) {
        c->ambient[k] = (ambient_level * 257 * ambient[k] + 32767) / 65535;
        c->light[k] = (intensity * 257 * light[k] + 32767) / 65535;
    }
    return c;
}

void tavik_lighting_effects_context_free(tavik_lighting_effects_context* context) { delete context; }

int tavik_lighting_effects_context_values(const tavik_lighting_effects_context* c,
                                          tavik_lighting_effects_values* values) {
    if (c == nullptr || values == nullptr) {
        return 1;
    }
    *values = {c->light_type, c->sample_aspect, c->cx, c->cy, c->cos_angle, c->sin_angle, c->radius, {}, {}};
    for (int k = 0; k < 3; ++k) {
        values->ambient[k] = c->ambient[k];
        values->light[k] = c->light[k];
    }
    return 0;
}

uint64_t tavik_lighting_effects_context_retained_bytes(const tavik_lighting_effects_context* context) {
    return context == nullptr ? 0 : sizeof(tavik_lighting_effects_context);
}

int tavik_lighting_effects_process_rows(const tavik_lighting_effects_context* c, const void* source,
                                        int source_stride, void* destination, int destination_stride, int first_row,
                                        int row_count) {
    if (c == nullptr || !tavik::module::packed_args_ok(source, c->width, c->height, source_stride, c->is_16bit) ||
        !tavik::module::packed_args_ok(destination, c->width, c->height, destination_stride, c->is_16bit) ||
        first_row < 0 || row_count < 0 || static_cast<int64_t>(first_row) + row_count > c->height) {
        return 1;
    }
    for (int y = first_row; y < first_row + row_count; ++y) {
        const auto* in = static_cast<const uint8_t*>(source) + static_cast<int64_t>(source_stride) * y;
        auto* out = static_cast<uint8_t*>(destination) + static_cast<int64_t>(destination_stride) * y;
        for (int x = 0; x < c->width; ++x) {
            const uint64_t t = falloff(*c, x, y);
            for (int k = 0; k < 4; ++k) {
                const size_t at = static_cast<size_t>(x) * 4 + k;
                uint64_t value = c->is_16bit != 0 ? reinterpret_cast<const uint16_t*>(in)[at]
                                                  : tavik::module::widen8(in[at]);
                if (k < 3) {
                    const uint64_t gain = c->ambient[k] + (t * c->light[k] + 32767) / 65535;
                    value = std::min<uint64_t>((gain * value + 32767) / 65535, 65535);
                }
                if (c->is_16bit != 0) {
                    reinterpret_cast<uint16_t*>(out)[at] = static_cast<uint16_t>(value);
                } else {
                    out[at] = tavik::module::narrow16(static_cast<uint16_t>(value));
                }
            }
        }
    }
    return 0;
}

int tavik_lighting_effects_rgba(const uint8_t* source, int width, int height, int source_stride,
                                uint8_t* destination, int destination_stride,
                                const tavik_lighting_effects_parameters* parameters) {
    return whole_image(source, width, height, source_stride, destination, destination_stride, parameters);
}

int tavik_lighting_effects_rgba64(const uint16_t* source, int width, int height, int source_stride,
                                  uint16_t* destination, int destination_stride,
                                  const tavik_lighting_effects_parameters* parameters) {
    return whole_image(source, width, height, source_stride, destination, destination_stride, parameters);
}

} // extern "C"
