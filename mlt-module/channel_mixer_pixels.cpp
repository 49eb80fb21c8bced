#include "channel_mixer_pixels.hpp"

#include "kernel_args.hpp"

#include <cmath>

namespace {

bool weight_ok(double w) { return std::isfinite(w) && w >= -2.0 && w <= 2.0; }

template <typename Code>
Code mixed(const tavik_channel_mixer_parameters& p, Code r, Code g, Code b, double max_code) {
    const double v = p.red_red * r + p.red_green * g + p.red_blue * b;
    if (v <= 0.0) {
        return 0;
    }
    if (v >= max_code) {
        return static_cast<Code>(max_code);
    }
    return static_cast<Code>(v + 0.5);
}

} // namespace

extern "C" {

int tavik_channel_mixer_validate(const tavik_channel_mixer_parameters* parameters) {
    if (parameters == nullptr) {
        return 1;
    }
    return (weight_ok(parameters->red_red) && weight_ok(parameters->red_green) && weight_ok(parameters->red_blue))
               ? 0
               : 1;
}

int tavik_channel_mixer_is_identity(const tavik_channel_mixer_parameters* parameters) {
    return tavik_channel_mixer_validate(parameters) == 0 && parameters->red_red == 1.0 &&
           parameters->red_green == 0.0 && parameters->red_blue == 0.0;
}

int tavik_channel_mixer_rgba(uint8_t* pixels, int width, int height, int stride,
                             const tavik_channel_mixer_parameters* parameters) {
    if (!tavik::module::rgba_args_ok(pixels, width, height, stride) ||
        tavik_channel_mixer_validate(parameters) != 0) {
        return 1;
    }
    if (tavik_channel_mixer_is_identity(parameters)) {
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = mixed<uint8_t>(*parameters, p[0], p[1], p[2], 255.0);
        }
    }
    return 0;
}

int tavik_channel_mixer_rgba64(uint16_t* pixels, int width, int height, int stride,
                               const tavik_channel_mixer_parameters* parameters) {
    if (!tavik::module::rgba64_args_ok(pixels, width, height, stride) ||
        tavik_channel_mixer_validate(parameters) != 0) {
        return 1;
    }
    if (tavik_channel_mixer_is_identity(parameters)) {
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        uint16_t* p = tavik::module::row64(pixels, stride, y);
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = mixed<uint16_t>(*parameters, p[0], p[1], p[2], 65535.0);
        }
    }
    return 0;
}

} // extern "C"
