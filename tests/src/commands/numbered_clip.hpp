#pragma once
// A clip whose pictures carry their own frame number: flat grey frames whose
// luma is 16 + 2 × n (so at most 110 frames), with a keyframe every 12
// frames and B-frames, so decoders must seek and reorder. The number reads
// back from any BGRA pixel of a decoded picture.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <span>
#include <string>

#include "support/probed_media.hpp"
#include "support/shell_command.hpp"

namespace tavik::test {

inline constexpr int kNumberedFps = 25;

// `seconds` long at 25 fps and `width` × `height`; false when ffmpeg cannot.
inline bool make_numbered_clip(const std::filesystem::path& file, double seconds, std::uint32_t width = 64,
                               std::uint32_t height = 36) {
    const std::string source = "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) +
                               ":r=25:d=" + std::to_string(seconds) +
                               ",format=yuv420p,geq=lum='16+2*N':cb=128:cr=128";
    return make_media_with_ffmpeg(file, "-f lavfi -i " + shell_quote(source) +
                                            " -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p");
}

// The frame number a picture of the clip shows: the mean green level is
// 255 / 219 of the luma above 16 (limited range, no chroma).
inline long numbered_frame(std::span<const std::uint8_t> bgra) {
    if (bgra.size() < 4) return -1;
    double green = 0;
    for (std::size_t i = 1; i < bgra.size(); i += 4) green += bgra[i];
    green /= double(bgra.size() / 4);
    return std::lround(green * 219.0 / 255.0 / 2.0);
}

}  // namespace tavik::test
