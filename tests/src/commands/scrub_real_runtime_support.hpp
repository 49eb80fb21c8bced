#pragma once
// What the scrub and scope commands' tests on the real runtime share: the
// size of the source they render, the frame record the commands answer,
// how far two RGBA pictures differ, and a file's bytes.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace tavik::commands::scrub {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kWidth = 320;
inline constexpr std::uint32_t kHeight = 180;

struct Record {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double time = 0;
    Bytes rgba;
};

// The mean and the largest difference of the colour channels.
struct Difference {
    double mean = 0;
    int max = 0;
};

inline Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tavik::commands::scrub
