#pragma once

#include <cstdint>
#include <vector>

namespace tavik::html_engine {

// One painted composition picture without the request-id strip: rows of
// premultiplied BGRA pixels, width × height × 4 bytes, in device pixels.
struct Frame {
    std::vector<std::uint8_t> pixels;
    // The composition time it was requested for, in seconds.
    double time = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace tavik::html_engine
