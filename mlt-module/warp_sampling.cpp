#include "warp_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tavik::module {

bool SourcePicture::copy_from(const void* image, int w, int h, int stride, int deep) {
    width = w;
    height = h;
    is_16bit = deep;
    const size_t row_bytes = static_cast<size_t>(w) * bytes_per_pixel();
    try {
        pixels.resize(row_bytes * static_cast<size_t>(h));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(image);
    for (int y = 0; y < h; ++y) {
        std::memcpy(pixels.data() + row_bytes * y, bytes + static_cast<size_t>(stride) * y, row_bytes);
    }
    opaque = true;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (deep != 0) {
        const auto* values = reinterpret_cast<const uint16_t*>(pixels.data());
        for (size_t i = 0; i < count && opaque; ++i) {
            opaque = values[i * 4 + 3] == 65535;
        }
    } else {
        for (size_t i = 0; i < count && opaque; ++i) {
            opaque = pixels[i * 4 + 3] == 255;
        }
    }
    return true;
}

} // namespace tavik::module
