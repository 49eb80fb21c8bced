#include "posterize_pixels.hpp"

#include "code_formulas.hpp"

#include <cstddef>

namespace {

bool arguments_valid(const void* pixels, int width, int rows, int stride, int pixel_bytes, int64_t width_limit) {
    return pixels != nullptr && width >= 1 && width <= width_limit && rows >= 1 &&
           static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * pixel_bytes &&
           (pixel_bytes == 4 || stride % 2 == 0);
}

} // namespace

extern "C" {

int tavik_posterize_validate(int levels) { return levels >= 2 && levels <= 256 ? 0 : 1; }

int tavik_posterize_rgba(uint8_t* pixels, int width, int rows, int stride, int levels) {
    if (tavik_posterize_validate(levels) != 0 || !arguments_valid(pixels, width, rows, stride, 4, (1 << 29) - 1)) {
        return 1;
    }
    if (levels == 256) {
        return 0;
    }
    uint8_t table[256];
    for (uint32_t v = 0; v < 256; ++v) {
        table[v] = tavik::module::codes::posterize(v, levels);
    }
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (ptrdiff_t x = 0; x < static_cast<ptrdiff_t>(width) * 4; x += 4) {
            row[x] = table[row[x]];
            row[x + 1] = table[row[x + 1]];
            row[x + 2] = table[row[x + 2]];
        }
    }
    return 0;
}

int tavik_posterize_rgba64(uint16_t* pixels, int width, int rows, int stride, int levels) {
    if (tavik_posterize_validate(levels) != 0 || !arguments_valid(pixels, width, rows, stride, 8, (1 << 28) - 1)) {
        return 1;
    }
    const int64_t n = levels - 1;
    for (int y = 0; y < rows; ++y) {
        uint16_t* row = pixels + static_cast<ptrdiff_t>(y) * (stride / 2);
        for (ptrdiff_t x = 0; x < static_cast<ptrdiff_t>(width) * 4; x += 4) {
            for (int c = 0; c < 3; ++c) {
                const int64_t k = (row[x + c] * n + 32767) / 65535;
                row[x + c] = static_cast<uint16_t>((k * 65535 + n / 2) / n);
            }
        }
    }
    return 0;
}

} // extern "C"
