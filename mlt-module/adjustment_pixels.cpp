#include "adjustment_pixels.hpp"
#include "mask_pixels.hpp"

#include <algorithm>
#include <cmath>

namespace {

template <typename T>
int mix(const adjustment_mix_args* args) {
    constexpr double kMax = sizeof(T) == 1 ? 255.0 : 65535.0;
    constexpr uint64_t kPixelBytes = 4 * sizeof(T);
    if (args == nullptr || args->destination == nullptr || args->backdrop == nullptr ||
        args->length % kPixelBytes != 0 || !std::isfinite(args->opacity) || args->blend_mode < 0 ||
        args->blend_mode > 22 || (args->mask != nullptr && args->mask_count != args->length / kPixelBytes)) {
        return 1;
    }
    const uint64_t pixels = args->length / kPixelBytes;
    const double opacity = std::clamp(args->opacity, 0.0, 1.0);
    auto* destination = static_cast<T*>(args->destination);
    const auto* backdrop = static_cast<const T*>(args->backdrop);
    for (uint64_t i = 0; i < pixels; ++i) {
        T* d = destination + i * 4;
        const T* b = backdrop + i * 4;
        const double coverage =
            args->mask != nullptr ? std::clamp(static_cast<double>(args->mask[i]), 0.0, 1.0) : 1.0;
        const double c = opacity * coverage;
        if (c <= 0.0) {
            std::copy(b, b + 4, d);
            continue;
        }
        if (c >= 1.0 && args->blend_mode == 0) {
            continue;
        }
        double bv[3];
        double sv[3];
        double rv[3];
        for (int ch = 0; ch < 3; ++ch) {
            bv[ch] = b[ch] / kMax;
            sv[ch] = d[ch] / kMax;
        }
        const tavik_blend_call call{args->blend_mode, bv, sv, rv};
        tavik_blend_rgb(&call);
        for (int ch = 0; ch < 3; ++ch) {
            d[ch] = static_cast<T>(std::clamp(std::round((bv[ch] + c * (rv[ch] - bv[ch])) * kMax), 0.0, kMax));
        }
        d[3] = static_cast<T>(std::clamp(std::round(c * (static_cast<double>(d[3]) - b[3]) + b[3]), 0.0, kMax));
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_adjustment_mix_rgba(const adjustment_mix_args* args) { return mix<uint8_t>(args); }

int tavik_adjustment_mix_rgba64(const adjustment_mix_args* args) { return mix<uint16_t>(args); }

} // extern "C"
