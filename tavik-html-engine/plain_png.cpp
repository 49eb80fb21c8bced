#include "tavik-html-engine/plain_png.hpp"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tavik-html-engine/paint.hpp"

namespace tavik::html_engine {

namespace {

// Larger pictures than any composition are left to libpng and its limits.
constexpr std::uint32_t kMaxSide = 16384;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Per thread: the decompressor, and the IDAT stream and its inflated rows,
// kept at their size so a frame allocates (and page-faults) none of them.
struct Scratch {
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater{libdeflate_alloc_decompressor()};
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> zero_row;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// Reverses one row's filter in place; `prev` is the row above, unfiltered
// (all zero for the first row, as the format defines).
bool unfilter(std::uint8_t kind, std::uint8_t* row, const std::uint8_t* prev, std::size_t length, std::size_t bpp) {
    switch (kind) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = bpp; i < length; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
            return true;
        case 2:
            for (std::size_t i = 0; i < length; ++i) row[i] = std::uint8_t(row[i] + prev[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + (prev[i] >> 1));
            for (std::size_t i = bpp; i < length; ++i) {
                row[i] = std::uint8_t(row[i] + ((unsigned(row[i - bpp]) + prev[i]) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + prev[i]);
            for (std::size_t i = bpp; i < length; ++i) {
                const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                row[i] = std::uint8_t(row[i] + predicted);
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

bool decode_plain_png(std::span<const std::uint8_t> png, BgraPicture& out) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return false;
    Scratch& s = scratch();
    if (!s.inflater) return false;
    s.stream.clear();
    std::uint32_t width = 0, height = 0;
    std::size_t bpp = 0;
    bool header = false, data_done = false, end = false;
    std::size_t at = 8;
    while (!end) {
        if (png.size() - at < 12) return false;
        const std::uint8_t* chunk = png.data() + at;
        const std::uint32_t length = be32(chunk);
        if (length > png.size() - at - 12) return false;
        const std::uint8_t* type = chunk + 4;
        const std::uint8_t* data = chunk + 8;
        if (std::uint32_t(libdeflate_crc32(0, type, length + 4)) != be32(data + length)) return false;
        at += std::size_t(length) + 12;
        const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
        if (!header) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
            width = be32(data);
            height = be32(data + 4);
            const std::uint8_t depth = data[8], colour = data[9];
            if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
            if (depth != 8 || (colour != 2 && colour != 6)) return false;
            if (data[10] != 0 || data[11] != 0 || data[12] != 0) return false;  // deflate, adaptive, not interlaced
            bpp = colour == 6 ? 4 : 3;
            header = true;
        } else if (is_idat) {
            // The image data is one run of IDAT chunks.
            if (data_done) return false;
            s.stream.insert(s.stream.end(), data, data + length);
        } else {
            if (!s.stream.empty()) data_done = true;
            if (std::memcmp(type, "IEND", 4) == 0) {
                end = true;
            } else if (std::memcmp(type, "tRNS", 4) == 0 || std::memcmp(type, "PLTE", 4) == 0) {
                return false;
            } else if ((type[0] & 0x20) == 0) {
                return false;  // a critical chunk this decoder does not know
            }
        }
    }
    if (s.stream.empty()) return false;
    const std::size_t stride = std::size_t(width) * bpp;
    const std::size_t inflated = (stride + 1) * height;
    s.rows.resize(inflated);
    // Exactly the rows' size: a shorter or longer stream is damage.
    if (libdeflate_zlib_decompress(s.inflater.get(), s.stream.data(), s.stream.size(), s.rows.data(), inflated,
                                   nullptr) != LIBDEFLATE_SUCCESS) {
        return false;
    }
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * height * 4);
    s.zero_row.assign(stride, 0);
    const std::uint8_t* prev = s.zero_row.data();
    std::uint8_t* o = out.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = s.rows.data() + std::size_t(y) * (stride + 1);
        if (!unfilter(row[0], row + 1, prev, stride, bpp)) return false;
        const std::uint8_t* p = row + 1;
        prev = p;
        if (bpp == 3) {
            for (std::uint32_t x = 0; x < width; ++x, p += 3, o += 4) {
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
                o[3] = 255;
            }
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x, p += 4, o += 4) {
            const unsigned a = p[3];
            if (a == 255) {
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
                o[3] = 255;
                continue;
            }
            // Rounded a × c / 255, as libpng's path premultiplies.
            for (int c = 0; c < 3; ++c) {
                const unsigned v = p[2 - c] * a + 128;
                o[c] = std::uint8_t((v + (v >> 8)) >> 8);
            }
            o[3] = std::uint8_t(a);
        }
    }
    return true;
}

}  // namespace tavik::html_engine
