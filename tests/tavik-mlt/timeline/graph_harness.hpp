#pragma once
// What the graph tests share: media made by ffmpeg in a folder whose name
// holds ':', '?' and spaces, and melt rendering a frame of a graph's own
// MLT XML dump as the reference for the graph's own render.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt::timeline::testing {

// A folder in the test media folder named with ':', '?' and spaces.
const std::filesystem::path& odd_dir();
// A folder for MLT XML dumps: MLT's xml producer takes a '?' in its own
// path for the start of options, so melt cannot load a dump from odd_dir().
const std::filesystem::path& dump_dir();

// 3 s of 320x180 test pattern at 25 fps with a 440 Hz tone.
const std::filesystem::path& pattern_clip();
// 2 s of a moving colour pattern, 320x180 at 25 fps, no sound.
const std::filesystem::path& second_clip();
// A PNG still image, 320x180.
const std::filesystem::path& still_image();

// RGBA bytes of `frame` of `dump` as melt renders it with the build's
// repository, at width × height.
std::vector<std::uint8_t> melt_frame(const std::filesystem::path& dump, std::uint32_t frame,
                                     std::uint32_t width, std::uint32_t height);

// RGBA bytes of every frame of `file` decoded by ffmpeg at width × height.
std::vector<std::vector<std::uint8_t>> ffmpeg_frames(const std::filesystem::path& file,
                                                     std::uint32_t width, std::uint32_t height);

// The index of the decoded source frame closest to the rendered frame.
std::size_t closest_frame(const BgraFrame& rendered,
                          const std::vector<std::vector<std::uint8_t>>& frames);

struct PixelDifference {
    double mean = 0;
    int max = 0;
};
// Between a BGRA frame and RGBA bytes of the same size.
PixelDifference difference(const BgraFrame& bgra, const std::vector<std::uint8_t>& rgba);

// The mean of each BGRA channel over the frame, B G R A.
std::array<double, 4> channel_means(const BgraFrame& bgra);

}  // namespace tavik::mlt::timeline::testing
