#pragma once
// Frames for the scope tests: one BGRA colour over the whole picture, with
// the pixel aspect ratio the scope output must honour.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mlt_engine/frame/presented.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::scrub {

// A frame of one BGRA colour.
inline mlt_frame::presented::SharedBgraFrame solid(std::uint32_t width, std::uint32_t height,
                                                   std::array<std::uint8_t, 4> bgra, double aspect = 1.0) {
    auto frame = std::make_shared<mlt::timeline::BgraFrame>();
    frame->width = width;
    frame->height = height;
    frame->stride = std::uint64_t{width} * 4;
    frame->sample_aspect = aspect;
    auto& bytes = frame->bytes.buffer();
    bytes.resize(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) std::copy(bgra.begin(), bgra.end(), bytes.begin() + i);
    return frame;
}

}  // namespace tavik::commands::scrub
