#include "tavik-html-engine/paint.hpp"

#include <cmath>
#include <array>
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "tavik-html-engine/plain_png.hpp"
#include "tavik-html-engine/protocol.hpp"

namespace tavik::html_engine {

std::optional<StripRead> read_strip(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t composition_width, std::uint32_t composition_height) {
    // The device scale actually painted.
    const double k = double(width) / double(std::max<std::uint32_t>(composition_width, 1));
    const auto rows = std::uint64_t(std::llround(k * double(composition_height)));
    const auto cell = std::uint64_t(std::llround(k * double(kStripCell)));
    if (cell == 0 || std::uint64_t(height) < rows + cell) return std::nullopt;
    const std::uint64_t y = rows + cell / 2;
    std::uint32_t id = 0;
    for (std::uint32_t i = 0; i < kStripBits; ++i) {
        const std::uint64_t x = cell / 2 + i * cell;
        // A cell past the right edge would read the next row's pixel.
        if (x >= width) return std::nullopt;
        const std::uint64_t offset = (y * width + x) * 4;
        if (offset + 4 > bgra.size()) return std::nullopt;
        if (bgra[offset + 3] != 255) return std::nullopt;
        const std::uint8_t red = bgra[offset + 2];
        if (red >= 224) {
            id |= 1u << i;
        } else if (red > 32) {
            return std::nullopt;
        }
    }
    return StripRead{id, std::uint32_t(rows)};
}

namespace {

// Everything libpng's callbacks touch lives outside the frame setjmp marks,
// so a longjmp out of the decoder skips no destructor.
struct PngRead {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    std::string message;
};

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
    if (count > read->size - read->at) png_error(png, "the capture ends early");
    std::memcpy(out, read->data + read->at, count);
    read->at += count;
}

void on_error(png_structp png, png_const_charp message) {
    static_cast<PngRead*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Decodes into `out` (resized to width × height × 4) as BGRA; false with
// read.message set on failure.
bool decode_rows(PngRead& read, BgraPicture& out, std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, on_error, on_warning);
    if (png == nullptr) {
        read.message = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        if (read.message.empty()) read.message = "the capture is not a PNG";
        return false;
    }
    png_set_read_fn(png, &read, read_bytes);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4) png_error(png, "unexpected pixel layout");
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * height * 4);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.pixels.data() + std::size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::expected<BgraPicture, std::string> decode_png_premultiplied(std::span<const std::uint8_t> png) {
    BgraPicture out;
    if (decode_plain_png(png, out)) return out;
    return decode_png_premultiplied_by_libpng(png);
}

std::expected<BgraPicture, std::string> decode_png_premultiplied_by_libpng(std::span<const std::uint8_t> png) {
    BgraPicture out;
    PngRead read{png.data(), png.size(), 0, {}};
    std::vector<png_bytep> rows;
    if (!decode_rows(read, out, rows)) return std::unexpected(read.message);
    std::uint8_t* p = out.pixels.data();
    const std::size_t count = std::size_t(out.width) * out.height;
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        // Rounded a × c / 255.
        for (int c = 0; c < 3; ++c) {
            const unsigned v = p[c] * a + 128;
            p[c] = std::uint8_t((v + (v >> 8)) >> 8);
        }
    }
    return out;
}

namespace {

constexpr std::array<std::int8_t, 256> base64_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    const char* symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(symbols[i])] = std::int8_t(i);
    return table;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_capture_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (!decode_capture_base64_into(text, out)) return std::nullopt;
    return out;
}

bool decode_capture_base64_into(std::string_view text, std::vector<std::uint8_t>& out) {
    static constexpr auto kTable = base64_table();
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    if (text.size() - end > 2 || text.size() % 4 != 0) return false;
    out.resize(end / 4 * 3 + (end % 4 == 0 ? 0 : end % 4 - 1));
    std::uint8_t* o = out.data();
    std::size_t i = 0;
    for (; i + 4 <= end; i += 4) {
        const int a = kTable[static_cast<unsigned char>(text[i])];
        const int b = kTable[static_cast<unsigned char>(text[i + 1])];
        const int c = kTable[static_cast<unsigned char>(text[i + 2])];
        const int d = kTable[static_cast<unsigned char>(text[i + 3])];
        if ((a | b | c | d) < 0) return false;
        const std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
        *o++ = std::uint8_t(v >> 16);
        *o++ = std::uint8_t(v >> 8);
        *o++ = std::uint8_t(v);
    }
    const std::size_t left = end - i;
    if (left == 1) return false;
    if (left >= 2) {
        const int a = kTable[static_cast<unsigned char>(text[i])];
        const int b = kTable[static_cast<unsigned char>(text[i + 1])];
        const int c = left == 3 ? kTable[static_cast<unsigned char>(text[i + 2])] : 0;
        if ((a | b | c) < 0) return false;
        const std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6;
        *o++ = std::uint8_t(v >> 16);
        if (left == 3) *o++ = std::uint8_t(v >> 8);
    }
    return true;
}

}  // namespace tavik::html_engine
