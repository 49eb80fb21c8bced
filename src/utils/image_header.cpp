#include "utils/image_header.hpp"

#include <array>
#include <algorithm>

namespace tavik::utils {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

bool is_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}
bool is_jpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// Start-of-frame markers: C0–CF except DHT (C4), JPG (C8) and DAC (CC).
bool is_start_of_frame(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::optional<ImageHeaderSize> png_header_size(std::span<const std::uint8_t> bytes) {
    // Signature, chunk length 13, "IHDR", width, height.
    if (!is_png(bytes) || bytes.size() < 24) return std::nullopt;
    const std::uint8_t* chunk = bytes.data() + 8;
    if (be32(chunk) != 13 || !std::equal(chunk + 4, chunk + 8, "IHDR")) return std::nullopt;
    const ImageHeaderSize size{be32(chunk + 8), be32(chunk + 12)};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

std::optional<ImageHeaderSize> jpeg_header_size(std::span<const std::uint8_t> bytes) {
    if (!is_jpeg(bytes)) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = bytes[at + 1];
        // Fill bytes before a marker.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // Markers without a length: TEM and the restart markers.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The image ended or its scan began before any frame header.
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        const std::uint32_t length = be16(bytes.data() + at + 2);
        if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
        if (is_start_of_frame(marker)) {
            if (length < 7) return std::nullopt;
            const ImageHeaderSize size{be16(bytes.data() + at + 7), be16(bytes.data() + at + 5)};
            if (size.width == 0 || size.height == 0) return std::nullopt;
            return size;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageHeaderSize> image_header_size(std::span<const std::uint8_t> bytes) {
    if (is_png(bytes)) return png_header_size(bytes);
    if (is_jpeg(bytes)) return jpeg_header_size(bytes);
    return std::nullopt;
}

}  // namespace tavik::utils
