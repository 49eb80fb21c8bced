#pragma once
// The binary frame record as a raw IPC body.

#include <cstdint>
#include <vector>

#include "ipc/call.hpp"

namespace tavik::commands::scrub {

// frame_bytes of the pixels as a raw body; the pixel vector is released.
ipc::Answer frame_response(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels,
                           double time_secs);

}  // namespace tavik::commands::scrub
