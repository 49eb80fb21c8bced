#pragma once
// A picture of the program scrub path and the key it is remembered under.
// Pixels are shared between the render, the hot ring and the reply, so
// passing a HotFrame around never copies them.

#include <cstdint>
#include <memory>
#include <vector>

#include "utils/uuid.hpp"

namespace tavik::commands::scrub {

using SharedPixels = std::shared_ptr<const std::vector<std::uint8_t>>;

struct HotFrame {
    SharedPixels pixels;  // RGBA8, width × height × 4, packed rows
    double time_secs = 0;  // the time rendered, written into the frame record
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::uint64_t byte_length() const { return pixels ? pixels->size() : 0; }
};

// The cache epoch and sequence version make every edit, cache invalidation
// or proxy toggle miss; the scale keeps pictures of different sizes apart.
struct ScrubHotKey {
    utils::Uuid sequence_id;
    std::uint64_t cache_epoch = 0;
    std::uint64_t sequence_version = 0;
    std::uint32_t frame_index = 0;
    std::uint32_t scale_milli = 1;

    friend bool operator==(const ScrubHotKey&, const ScrubHotKey&) = default;
};

// max(round(scale × 1000), 1), halves away from zero, saturated to u32.
std::uint32_t scale_thousandths(double scale);

}  // namespace tavik::commands::scrub
