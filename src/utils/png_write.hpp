#pragma once
// 8-bit straight RGBA pictures encoded as PNG with libpng, into memory or
// into a file. The one encoder behind thumbnails, graphic bakes and overlay
// composites; each caller picks its speed and words its own errors.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavik::utils::png {

struct Encoding {
    int compression_level = -1;  // zlib's level; -1 keeps libpng's default
    int filters = -1;            // a PNG_FILTER_* mask; -1 keeps libpng's choice
};

// What went wrong: an OS error number while the file was opened, flushed or
// closed (0 otherwise), and the text (libpng's message, "out of memory", or
// the picture's bytes falling short of its size).
struct PngError {
    int os_error = 0;
    std::string message;
};

// `rgba` holds `height` rows of `width` pixels, top down, without padding.
std::expected<std::vector<std::uint8_t>, PngError> encode_rgba(std::span<const std::uint8_t> rgba,
                                                               std::uint32_t width, std::uint32_t height,
                                                               Encoding encoding = {});

// Creates or truncates `path` (mode 0666 before the umask) and writes the
// picture into it.
std::expected<void, PngError> write_rgba_file(const std::filesystem::path& path, std::span<const std::uint8_t> rgba,
                                              std::uint32_t width, std::uint32_t height, Encoding encoding = {});

}  // namespace tavik::utils::png
