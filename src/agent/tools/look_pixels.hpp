#pragma once
// The PNG preview a look tool hands the model for a still picture: upright
// (by the orientation the file records), at most 1280 px a side and 2 MiB
// as a file, and opaque: transparent parts are painted over a grey-and-white
// checkerboard so the model sees where the picture is transparent instead
// of an undefined background.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik::commands::agent_tools::look_pixels {

inline constexpr std::uint32_t kLookSide = 1280;
inline constexpr std::size_t kLookPngBytes = 2097152;
// Decoding limits: a side and the decoded picture's bytes.
inline constexpr std::uint32_t kDecodeMaxSide = 16384;
inline constexpr std::uint64_t kDecodeMaxBytes = std::uint64_t{128} << 20;

// Straight 8-bit RGBA rows, top down.
struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Every pixel that is not opaque blended over 16 px squares, white (255)
// first at the top left, then grey (204); alpha becomes 255.
void show_transparency(Rgba& picture);

// The picture reduced by box averaging (each source pixel counts towards
// exactly one output pixel) to the largest size inside max_width ×
// max_height with its aspect kept; unchanged when it already fits.
Rgba fit_inside(const Rgba& picture, std::uint32_t max_width, std::uint32_t max_height);

// The preview's PNG bytes, or the image library's error (nothing is written
// to disk). Blocking: callers run it on the blocking pool.
std::expected<std::vector<std::uint8_t>, std::string> png_for_look(const std::filesystem::path& path);

}  // namespace tavik::commands::agent_tools::look_pixels
