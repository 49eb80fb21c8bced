#pragma once
// Encoding 8-bit RGB pictures as baseline JPEG with libjpeg-turbo, at a
// given quality.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik::utils {

// `rgb` holds `height` rows of `width` pixels, three bytes each, without
// padding; `quality` is 1 to 100. The file's bytes, or the encoder's message.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(std::span<const std::uint8_t> rgb,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      int quality);

}  // namespace tavik::utils
