#pragma once
// PNG bytes a command answered, read back by the oracles: pngcheck passes
// the file, ffprobe gives its size and ffmpeg its RGBA pixels.

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/probed_media.hpp"
#include "support/shell_command.hpp"

namespace tavik::test {

struct ReadPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;
    // The RGBA pixel at (x, y).
    std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (std::size_t(y) * width + x) * 4;
        return {std::uint8_t(rgba[i]), std::uint8_t(rgba[i + 1]), std::uint8_t(rgba[i + 2]), std::uint8_t(rgba[i + 3])};
    }
};

// Written into `dir` and read back; none when any oracle refuses it.
inline std::optional<ReadPng> read_png(const std::filesystem::path& dir, const std::vector<std::uint8_t>& png) {
    const std::filesystem::path file = dir / "readback.png";
    const std::filesystem::path raw = dir / "readback.rgba";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    if (!shell_output("pngcheck -q " + shell_quote(file.string()))) return std::nullopt;
    const std::string w = ffprobe_video_entry(file, "width");
    const std::string h = ffprobe_video_entry(file, "height");
    if (w.empty() || h.empty()) return std::nullopt;
    if (!shell_output("ffmpeg -y -v error -i " + shell_quote(file.string()) + " -f rawvideo -pix_fmt rgba " +
                      shell_quote(raw.string()))) {
        return std::nullopt;
    }
    std::ifstream in(raw, std::ios::binary);
    ReadPng read{static_cast<std::uint32_t>(std::stoul(w)), static_cast<std::uint32_t>(std::stoul(h)),
                 {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    if (read.rgba.size() != std::size_t(read.width) * read.height * 4) return std::nullopt;
    return read;
}

// The frame number a numbered clip's picture shows, from its RGBA green.
inline long numbered_frame_of_green(std::uint8_t green) { return std::lround(green * 219.0 / 255.0 / 2.0); }

}  // namespace tavik::test
