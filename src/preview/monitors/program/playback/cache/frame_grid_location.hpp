#pragma once
// Where playback times land on a sequence's frame grid, and the size the
// frames of a playback are rendered at.

#include <cstdint>
#include <expected>

#include "base/error.hpp"
#include "mlt_engine/frame_grid.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

// The sequence size at 1/`preview_divisor` (0 and 1 are full size), with
// even dimensions (a dimension of 1 stays 1 at full size).
OutputSize playback_output_size(std::uint32_t width, std::uint32_t height, std::uint8_t preview_divisor);

// f × den / num seconds.
double playback_frame_time(const mlt_engine::MltFrameGrid& grid, std::uint32_t frame);

// The frame that holds `seconds`, with a millionth of a frame of tolerance
// and clamped to the last frame. A negative or non-finite time, or an empty
// grid, is a PlaybackError "MLT playback frame location failed: …".
std::expected<std::uint32_t, TavikError> playback_frame_at(const mlt_engine::MltFrameGrid& grid, double seconds);

}  // namespace tavik::commands::metal_preview::program::playback::cache
