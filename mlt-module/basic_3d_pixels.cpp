// Basic 3D: the picture as a flat card turned in space, projected into four
// corners for the corner pin, with an optional specular highlight.
#include "corner_pin_pixels.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxWidth8 = 536870911;
constexpr int kMaxWidth16 = 268435455;


template <typename Pixel>
void specular_row(Pixel* row, int width, int height, int y, const tavik_basic_3d_geometry& geometry,
                  double maximum) {
    const double radius_squared = geometry.specular_radius * geometry.specular_radius;
    const double dy = (y + 0.5) / height - geometry.specular_center_y;
    for (int x = 0; x < width; ++x) {
        Pixel* pixel = row + static_cast<size_t>(x) * 4;
        const double dx = (x + 0.5 - width * geometry.specular_center_x) / height;
        const double r2 = dx * dx + dy * dy;
        if (r2 >= radius_squared || pixel[3] == 0) {
            continue;
        }
        const double falloff = 1.0 - r2 / radius_squared;
        const double weight = falloff * falloff * falloff * geometry.specular_intensity;
        for (int c = 0; c < 3; ++c) {
            const double value = pixel[c];
            pixel[c] = static_cast<Pixel>(std::round(weight * (maximum - value) + value));
        }
    }
}

int whole_image(void* image, int width, int height, int stride, int is_16bit, const tavik_basic_3d_parameters* block) {
    if (tavik_basic_3d_validate(block) != 0) {
        return 1;
    }
    if (tavik_basic_3d_is_identity(block) != 0) {
        return 0;
    }
    tavik_basic_3d_geometry geometry{};
    if (tavik_basic_3d_prepare_geometry(block, &geometry) != 0) {
        return 1;
    }
    const int warped = is_16bit != 0
                           ? tavik_corner_pin_rgba64(static_cast<uint16_t*>(image), width, height, stride, &geometry.corners)
                           : tavik_corner_pin_rgba(static_cast<uint8_t*>(image), width, height, stride, &geometry.corners);
    if (warped != 0) {
        return warped;
    }
    return tavik_basic_3d_specular_rows(image, width, height, stride, is_16bit, 0, height, &geometry);
}

} // namespace

extern "C" {

int tavik_basic_3d_validate(const tavik_basic_3d_parameters* block) {
    if (block == nullptr || !std::isfinite(block->tilt) || std::fabs(block->tilt) > 360000.0 ||
        !std::isfinite(block->swivel) || std::fabs(block->swivel) > 360000.0 || !std::isfinite(block->distance) ||
        block->distance < 0.0 || block->distance > 10000.0 || block->specular_highlight > 1) {
        return 1;
    }
    return 0;
}

int tavik_basic_3d_is_identity(const tavik_basic_3d_parameters* block) {
    return (tavik_basic_3d_validate(block) == 0 && block->distance == 100.0 && block->tilt == 0.0 &&
            block->swivel == 0.0 && block->specular_highlight == 0)
               ? 1
               : 0;
}

int tavik_basic_3d_prepare_geometry(const tavik_basic_3d_parameters* block, tavik_basic_3d_geometry* geometry) {
    if (tavik_basic_3d_validate(block) != 0 || geometry == nullptr) {
        return 1;
    }
    const double tilt = std::remainder(block->tilt, 360.0) * kPi / 180.0;
    const double swivel = std::remainder(block->swivel, 360.0) * kPi / 180.0;
    const double ct = std::cos(tilt);
    const double st = std::sin(tilt);
    const double cv = std::cos(swivel);
    const double sv = std::sin(swivel);
    const double k = 300.0 / (block->distance + 200.0);
    const double card[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {-0.5, 0.5}, {0.5, 0.5}};
    double projected[8];
    for (int i = 0; i < 4; ++i) {
        const double x = card[i][0];
        const double y = card[i][1];
        const double xr = x * cv + y * st * sv;
        const double yr = y * ct;
        const double zr = x * sv - y * st * cv;
        projected[i * 2] = k * xr * 4.0 / (4.0 + zr) + 0.5;
        projected[i * 2 + 1] = k * yr * 4.0 / (4.0 + zr) + 0.5;
    }
    tavik_basic_3d_geometry result{};
    result.corners = {projected[0], projected[1], projected[2], projected[3],
                      projected[4], projected[5], projected[6], projected[7]};
    if (tavik_corner_pin_validate(&result.corners) != 0) {
        return 1;
    }
    result.specular_center_x = 0.5;
    result.specular_center_y = 0.5;
    result.specular_radius = 0.18;
    if (block->specular_highlight == 1) {
        const double sigma = ct * cv < 0.0 ? -1.0 : 1.0;
        const double nx = sigma * ct * sv;
        const double ny = sigma * -st;
        const double nz = sigma * ct * cv;
        const double dot = nz * 0.8857380360021526 + nx * -0.2651650429449553 + ny * -0.3824606192493788;
        const double strength = dot <= 0.0 ? 0.0 : std::pow(std::min(dot, 1.0), 32.0) * 0.9;
        if (strength >= 0.05) {
            result.specular_active = 1;
            result.specular_center_x = std::clamp(0.5 - 0.22 * nx, 0.0, 1.0);
            result.specular_center_y = std::clamp(0.5 - 0.22 * ny, 0.0, 1.0);
            result.specular_radius = (1.0 - strength) * 0.08 + 0.12;
            result.specular_intensity = std::min(strength, 1.0);
        }
    }
    *geometry = result;
    return 0;
}

int tavik_basic_3d_specular_rows(void* image, int width, int height, int stride, int is_16bit, int first_row,
                                 int row_count, const tavik_basic_3d_geometry* geometry) {
    if (image == nullptr || geometry == nullptr || width <= 0 || height <= 0 || is_16bit < 0 || is_16bit > 1 ||
        width > (is_16bit != 0 ? kMaxWidth16 : kMaxWidth8) ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * (is_16bit != 0 ? 8 : 4) || first_row < 0 ||
        row_count < 0 || static_cast<int64_t>(first_row) + row_count > height) {
        return 1;
    }
    if (geometry->specular_active == 0) {
        return 0;
    }
    for (int y = first_row; y < first_row + row_count; ++y) {
        uint8_t* row = static_cast<uint8_t*>(image) + static_cast<size_t>(stride) * y;
        if (is_16bit != 0) {
            specular_row(reinterpret_cast<uint16_t*>(row), width, height, y, *geometry, 65535.0);
        } else {
            specular_row(row, width, height, y, *geometry, 255.0);
        }
    }
    return 0;
}

int tavik_basic_3d_rgba(uint8_t* image, int width, int height, int stride, const tavik_basic_3d_parameters* block) {
    return whole_image(image, width, height, stride, 0, block);
}

int tavik_basic_3d_rgba64(uint16_t* image, int width, int height, int stride,
                          const tavik_basic_3d_parameters* block) {
    return whole_image(image, width, height, stride, 1, block);
}

} // extern "C"
