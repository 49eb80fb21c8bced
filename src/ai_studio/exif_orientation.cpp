#include "ai_studio/exif_orientation.hpp"

#include <cstring>
#include <string_view>

namespace tavik::commands::ai_studio {

namespace {

// Every read is bounds-checked against the span: the bytes come from
// outside and may be cut short or point anywhere.
struct Bytes {
    std::span<const std::uint8_t> data;
    bool big_endian = true;

    bool has(std::size_t at, std::size_t n) const { return at <= data.size() && n <= data.size() - at; }
    std::uint16_t u16(std::size_t at) const {
        const std::uint16_t a = data[at];
        const std::uint16_t b = data[at + 1];
        return big_endian ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a);
    }
    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t hi = u16(at);
        const std::uint32_t lo = u16(at + 2);
        return big_endian ? hi << 16 | lo : lo << 16 | hi;
    }
    bool text(std::size_t at, std::string_view s) const {
        return has(at, s.size()) && std::memcmp(data.data() + at, s.data(), s.size()) == 0;
    }
};

constexpr std::string_view kExifHeader{"Exif\0\0", 6};

// A payload that some writers prefix with the APP1 header and some do not.
std::span<const std::uint8_t> without_exif_header(std::span<const std::uint8_t> payload) {
    if (Bytes{payload}.text(0, kExifHeader)) return payload.subspan(kExifHeader.size());
    return payload;
}

std::uint16_t jpeg_orientation(const Bytes& b) {
    std::size_t at = 2;
    while (b.has(at, 2)) {
        if (b.data[at] != 0xFF) return 1;
        const std::uint8_t marker = b.data[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return 1;  // end of picture, start of scan
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (!b.has(at + 2, 2)) return 1;
        const std::size_t length = b.u16(at + 2);
        if (length < 2 || !b.has(at + 2, length)) return 1;
        if (marker == 0xE1 && b.text(at + 4, kExifHeader)) {
            return tiff_orientation(b.data.subspan(at + 4 + kExifHeader.size(), length - 2 - kExifHeader.size()));
        }
        at += 2 + length;
    }
    return 1;
}

std::uint16_t webp_orientation(Bytes b) {
    b.big_endian = false;
    std::size_t at = 12;
    while (b.has(at, 8)) {
        const std::size_t size = b.u32(at + 4);
        if (!b.has(at + 8, size)) return 1;
        if (b.text(at, "EXIF")) return tiff_orientation(without_exif_header(b.data.subspan(at + 8, size)));
        at += 8 + size + (size & 1);
    }
    return 1;
}

std::uint16_t png_orientation(const Bytes& b) {
    std::size_t at = 8;
    while (b.has(at, 12)) {
        const std::size_t size = b.u32(at);
        if (!b.has(at + 8, size) || !b.has(at + 8 + size, 4)) return 1;
        if (b.text(at + 4, "eXIf")) return tiff_orientation(without_exif_header(b.data.subspan(at + 8, size)));
        if (b.text(at + 4, "IEND")) return 1;
        at += 12 + size;
    }
    return 1;
}

}  // namespace

std::uint16_t tiff_orientation(std::span<const std::uint8_t> tiff) {
    Bytes b{tiff};
    if (b.text(0, "II")) {
        b.big_endian = false;
    } else if (!b.text(0, "MM")) {
        return 1;
    }
    if (!b.has(0, 8) || b.u16(2) != 42) return 1;
    const std::size_t ifd = b.u32(4);
    if (!b.has(ifd, 2)) return 1;
    const std::size_t count = b.u16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + i * 12;
        if (!b.has(entry, 12)) return 1;
        if (b.u16(entry) != 0x0112) continue;
        const std::uint16_t type = b.u16(entry + 2);
        std::uint32_t value = 0;
        if (type == 3) {  // SHORT, left-justified in the value field
            value = b.u16(entry + 8);
        } else if (type == 4) {  // LONG, written by a few tools
            value = b.u32(entry + 8);
        } else {
            return 1;
        }
        return value >= 1 && value <= 8 ? static_cast<std::uint16_t>(value) : 1;
    }
    return 1;
}

std::uint16_t exif_orientation(std::span<const std::uint8_t> file_bytes) {
    const Bytes b{file_bytes};
    if (b.text(0, "\xff\xd8")) return jpeg_orientation(b);
    if (b.text(0, "RIFF") && b.text(8, "WEBP")) return webp_orientation(b);
    if (b.text(0, "\x89PNG\r\n\x1a\n")) return png_orientation(b);
    return 1;
}

RgbaImage apply_orientation(const RgbaImage& image, std::uint16_t orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    const bool swaps = orientation >= 5;
    RgbaImage out{swaps ? image.height : image.width, swaps ? image.width : image.height, {}};
    out.rgba.resize(image.rgba.size());
    const std::size_t out_w = out.width;
    for (std::size_t y = 0; y < out.height; ++y) {
        for (std::size_t x = 0; x < out_w; ++x) {
            // The stored pixel that lands on (x, y) of the upright picture.
            std::size_t sx = x;
            std::size_t sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
                default: break;
            }
            std::memcpy(&out.rgba[(y * out_w + x) * 4], &image.rgba[(sy * w + sx) * 4], 4);
        }
    }
    return out;
}

}  // namespace tavik::commands::ai_studio
