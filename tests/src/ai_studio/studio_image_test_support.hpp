#pragma once
// Pictures for the AI studio input tests: solid and patterned RGBA images,
// written as PNG or JPEG files and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ai_studio/studio_image.hpp"
#include "utils/jpeg_encode.hpp"
#include "utils/png_decode.hpp"
#include "utils/png_write.hpp"

namespace tavik::commands::ai_studio::testing {

using Pixel = std::array<std::uint8_t, 4>;

inline RgbaImage image_of(std::uint32_t width, std::uint32_t height,
                          const std::function<Pixel(std::uint32_t, std::uint32_t)>& pixel) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Pixel p = pixel(x, y);
            std::copy(p.begin(), p.end(), image.rgba.begin() + (std::size_t{y} * width + x) * 4);
        }
    }
    return image;
}

inline RgbaImage solid(std::uint32_t width, std::uint32_t height, Pixel p) {
    return image_of(width, height, [p](std::uint32_t, std::uint32_t) { return p; });
}

// Low-frequency colour waves: no edge sharper than a resampler can follow.
inline RgbaImage smooth(std::uint32_t width, std::uint32_t height) {
    return image_of(width, height, [](std::uint32_t x, std::uint32_t y) {
        auto wave = [](double v) { return static_cast<std::uint8_t>(std::lround(127.5 + 100 * std::sin(v))); };
        return Pixel{wave(x * 0.05), wave(y * 0.07 + 1), wave((x + y) * 0.03 + 2), 255};
    });
}

// Every byte from a fixed pseudo-random sequence: a picture JPEG cannot
// squeeze much.
inline RgbaImage noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1) {
    std::uint32_t state = seed;
    return image_of(width, height, [&state](std::uint32_t, std::uint32_t) {
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return static_cast<std::uint8_t>(state >> 24);
        };
        return Pixel{next(), next(), next(), 255};
    });
}

inline Pixel pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

inline void write_png(const std::filesystem::path& path, const RgbaImage& image) {
    ASSERT_TRUE(utils::png::write_rgba_file(path, image.rgba, image.width, image.height));
}

inline std::vector<std::uint8_t> jpeg_bytes(const RgbaImage& image, int quality = 95) {
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) rgb.insert(rgb.end(), &image.rgba[i], &image.rgba[i + 3]);
    return utils::encode_jpeg_rgb(rgb, image.width, image.height, quality).value();
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline RgbaImage read_png(const std::filesystem::path& path) {
    auto png = utils::decode_png_rgba(file_bytes(path), std::uint64_t{1} << 28);
    if (!png) return {};
    return {png->width, png->height, std::move(png->rgba)};
}

}  // namespace tavik::commands::ai_studio::testing
