#include "vignette_pixels.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

struct tavik_vignette_map {
    tavik_vignette_parameters parameters;
    int width;
    int height;
    double pixel_aspect;
    float inverse_dmax_squared;
    bool brighten;
    std::vector<float> x_squared;
    std::vector<float> y_squared;
    std::vector<float> factors;
};

namespace {

constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr int kFactorCount = 65536;

bool unit_range(double v) { return v >= 0.0 && v <= 1.0; } // false for NaN; -0 passes

// Squared distances from the centre along one axis, scaled by `scale`.
bool axis_table(int length, double scale, float* out) {
    const double centre = length / 2.0;
    for (int i = 0; i < length; ++i) {
        const double d = std::trunc(scale * (i - centre));
        if (!std::isfinite(d) || d > std::numeric_limits<int32_t>::max() || d < std::numeric_limits<int32_t>::min()) {
            return false;
        }
        const double squared = d * d;
        if (squared > kLargestFloat) {
            return false;
        }
        out[i] = static_cast<float>(squared);
    }
    return true;
}

template <typename T>
int vignette_band(T* pixels, int width, int rows, int stride, int first_row, const tavik_vignette_map* map,
                  int64_t width_limit) {
    constexpr float full = sizeof(T) == 1 ? 255.0f : 65535.0f;
    constexpr int pixel_bytes = static_cast<int>(sizeof(T)) * 4;
    if (pixels == nullptr || map == nullptr || width < 1 || width > width_limit || width != map->width || rows < 1 ||
        first_row < 0 || static_cast<int64_t>(first_row) + rows > map->height ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * pixel_bytes ||
        (sizeof(T) == 2 && stride % 2 != 0)) {
        return 1;
    }
    const float outside = map->brighten ? kLargestFloat : 0.0f;
    for (int r = 0; r < rows; ++r) {
        T* row = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(r) * stride);
        const float y2 = map->y_squared[static_cast<size_t>(first_row + r)];
        for (int x = 0; x < width; ++x) {
            const float r2 = (map->x_squared[static_cast<size_t>(x)] + y2) * map->inverse_dmax_squared;
            const float factor =
                r2 > 1.0f ? outside : map->factors[static_cast<size_t>(static_cast<int>(r2 * 65535.0f + 0.5f))];
            T* px = row + static_cast<ptrdiff_t>(x) * 4;
            for (int c = 0; c < 3; ++c) {
                if (px[c] == 0) {
                    continue;
                }
                const float v = static_cast<float>(px[c]) * factor;
                px[c] = v >= full ? static_cast<T>(full) : (v <= 0.0f ? T{0} : static_cast<T>(v));
            }
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_vignette_validate(const tavik_vignette_parameters* p, double pixel_aspect) {
    if (p == nullptr || !std::isfinite(p->amount) || std::fabs(p->amount) > 1.0 || !std::isfinite(p->midpoint) ||
        p->midpoint < 0.05 || p->midpoint > 1.0 || !unit_range(p->roundness) || !unit_range(p->feather) ||
        !std::isfinite(pixel_aspect) || pixel_aspect <= 0.0 || pixel_aspect > 2147483647.0) {
        return 1;
    }
    return 0;
}

int tavik_vignette_is_identity(const tavik_vignette_parameters* p) {
    return p != nullptr && tavik_vignette_validate(p, 1.0) == 0 && p->amount == 0.0 ? 1 : 0;
}

double tavik_vignette_angle(const tavik_vignette_parameters* p) {
    return 0.5 * std::numbers::pi * std::fabs(p->amount) * p->midpoint * (1.0 - 0.3 * p->feather);
}

int tavik_vignette_axes(int width, int height, const tavik_vignette_parameters* p, float* x_squared,
                        float* y_squared, float* inverse_dmax_squared, double pixel_aspect) {
    if (p == nullptr || x_squared == nullptr || y_squared == nullptr || inverse_dmax_squared == nullptr ||
        width < 1 || height < 1 || tavik_vignette_validate(p, pixel_aspect) != 0) {
        return 1;
    }
    double s = 1.0;
    if (p->roundness != 1.0) {
        s = 1.0 / (std::floor((1.0 - p->roundness * 0.5) * 10000.0 + 0.5) / 10000.0);
    }
    double h = 1.0;
    double v = s / pixel_aspect;
    if (pixel_aspect > 1.0) {
        h = pixel_aspect / s;
        v = 1.0;
    }
    if (!axis_table(width, h, x_squared) || !axis_table(height, v, y_squared)) {
        return 1;
    }
    const double half_w = width / 2.0;
    const double half_h = height / 2.0;
    *inverse_dmax_squared = static_cast<float>(1.0 / (half_w * half_w + half_h * half_h));
    return 0;
}

tavik_vignette_map* tavik_vignette_map_new(int width, int height, const tavik_vignette_parameters* p,
                                           double pixel_aspect) {
    if (p == nullptr || width < 1 || height < 1 || tavik_vignette_validate(p, pixel_aspect) != 0 ||
        p->amount == 0.0) {
        return nullptr;
    }
    auto* map = new (std::nothrow) tavik_vignette_map{};
    if (map == nullptr) {
        return nullptr;
    }
    try {
        map->x_squared.resize(static_cast<size_t>(width));
        map->y_squared.resize(static_cast<size_t>(height));
        map->factors.resize(kFactorCount);
    } catch (const std::bad_alloc&) {
        delete map;
        return nullptr;
    }
    if (tavik_vignette_axes(width, height, p, map->x_squared.data(), map->y_squared.data(),
                            &map->inverse_dmax_squared, pixel_aspect) != 0) {
        delete map;
        return nullptr;
    }
    map->parameters = *p;
    map->width = width;
    map->height = height;
    map->pixel_aspect = pixel_aspect;
    map->brighten = p->amount > 0.0;
    const double angle = tavik_vignette_angle(p);
    for (int i = 0; i < kFactorCount; ++i) {
        const double c = std::cos(angle * std::sqrt(i / 65535.0));
        const double c4 = c * c * c * c;
        map->factors[static_cast<size_t>(i)] =
            map->brighten ? static_cast<float>(std::fmin(1.0 / c4, static_cast<double>(kLargestFloat)))
                          : static_cast<float>(c4);
    }
    return map;
}

void tavik_vignette_map_free(tavik_vignette_map* map) { delete map; }

tavik_vignette_tables tavik_vignette_map_tables(const tavik_vignette_map* map) {
    if (map == nullptr) {
        return {};
    }
    return {map->x_squared.data(), map->y_squared.data(), map->factors.data(), map->inverse_dmax_squared,
            map->brighten ? 1 : 0};
}

int tavik_vignette_map_matches(const tavik_vignette_map* map, int width, int height,
                               const tavik_vignette_parameters* p, double pixel_aspect) {
    return map != nullptr && p != nullptr && map->width == width && map->height == height &&
                   map->pixel_aspect == pixel_aspect && map->parameters.amount == p->amount &&
                   map->parameters.midpoint == p->midpoint && map->parameters.roundness == p->roundness &&
                   map->parameters.feather == p->feather
               ? 1
               : 0;
}

int tavik_vignette_rgba(uint8_t* pixels, int width, int rows, int stride, int first_row,
                        const tavik_vignette_map* map) {
    return vignette_band(pixels, width, rows, stride, first_row, map, (int64_t{1} << 29) - 1);
}

int tavik_vignette_rgba64(uint16_t* pixels, int width, int rows, int stride, int first_row,
                          const tavik_vignette_map* map) {
    return vignette_band(pixels, width, rows, stride, first_row, map, (int64_t{1} << 28) - 1);
}

} // extern "C"
