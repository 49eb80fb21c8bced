#include "tavik-html-engine/plain_png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "tavik-html-engine/paint.hpp"

namespace tavik::html_engine {
namespace {

struct Encoding {
    int colour = PNG_COLOR_TYPE_RGB_ALPHA;
    int filters = PNG_ALL_FILTERS;
    int interlace = PNG_INTERLACE_NONE;
    bool transparent_black = false;  // an RGB picture's tRNS colour key
};

void append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// `rgba` (straight alpha) as a PNG of the given kind, its image data cut
// into many small IDAT chunks, as large captures are.
std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                 const Encoding& e) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, w, h, 8, e.colour, e.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, e.filters);
    png_set_compression_buffer_size(png, 64);
    if (e.transparent_black) {
        png_color_16 key{};
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    const std::size_t channels = e.colour == PNG_COLOR_TYPE_RGB ? 3 : 4;
    std::vector<std::uint8_t> packed;
    for (std::size_t i = 0; i < rgba.size(); i += 4) packed.insert(packed.end(), &rgba[i], &rgba[i] + channels);
    std::vector<png_bytep> rows(h);
    for (std::uint32_t y = 0; y < h; ++y) rows[y] = packed.data() + std::size_t(y) * w * channels;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Noise with runs of flat colour and every alpha, so each filter predicts
// both well and badly.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, bool opaque) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        const bool flat = (i / 4 / 5) % 3 == 0;
        rgba[i] = flat ? std::uint8_t(i / 4 % 7 * 30) : std::uint8_t(random());
        if (i % 4 == 3 && opaque) rgba[i] = 255;
    }
    if (!opaque) rgba[3] = 0, rgba[7] = 1, rgba[11] = 254;
    return rgba;
}

// What any decode must give: BGRA with the colour rounded a × c / 255.
std::vector<std::uint8_t> premultiplied_bgra(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        for (int c = 0; c < 3; ++c) out[i + c] = std::uint8_t((rgba[i + 2 - c] * a + 127) / 255);
        out[i + 3] = std::uint8_t(a);
    }
    return out;
}

TEST(PlainPng, DecodesEveryFilterAsLibpngDoes) {
    constexpr std::uint32_t w = 37, h = 23;
    struct Case {
        const char* name;
        Encoding encoding;
        bool plain;  // decoded without libpng
    };
    const Case cases[] = {
        {"rgba, filter chosen per row", {PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS}, true},
        {"rgba, none", {PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_NONE}, true},
        {"rgba, sub", {PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_SUB}, true},
        {"rgba, up", {PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_UP}, true},
        {"rgba, average", {PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_AVG}, true},
        {"rgba, paeth", {PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_PAETH}, true},
        {"rgb, paeth", {PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH}, true},
        {"rgb, average", {PNG_COLOR_TYPE_RGB, PNG_FILTER_AVG}, true},
        {"rgb, chosen per row", {PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS}, true},
        {"rgba, interlaced", {PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS, PNG_INTERLACE_ADAM7}, false},
    };
    for (const auto& c : cases) {
        const auto rgba = picture(w, h, c.encoding.colour == PNG_COLOR_TYPE_RGB);
        const auto png = encode(rgba, w, h, c.encoding);
        const auto expected = premultiplied_bgra(rgba);
        BgraPicture plain;
        ASSERT_EQ(decode_plain_png(png, plain), c.plain) << c.name;
        if (c.plain) {
            EXPECT_EQ(plain.width, w) << c.name;
            EXPECT_EQ(plain.height, h) << c.name;
            EXPECT_EQ(plain.pixels, expected) << c.name;
            const auto by_libpng = decode_png_premultiplied_by_libpng(png);
            ASSERT_TRUE(by_libpng) << c.name;
            EXPECT_EQ(by_libpng->pixels, plain.pixels) << c.name;
        }
        const auto decoded = decode_png_premultiplied(png);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->pixels, expected) << c.name;
    }
}

TEST(PlainPng, LeavesDamageAndOtherKindsToLibpng) {
    constexpr std::uint32_t w = 16, h = 9;
    const auto rgba = picture(w, h, false);
    const auto good = encode(rgba, w, h, {});
    const auto idat = [&] {
        for (std::size_t at = 8; at + 8 < good.size();) {
            std::uint32_t length = 0;
            for (int i = 0; i < 4; ++i) length = length << 8 | good[at + i];
            if (std::memcmp(&good[at + 4], "IDAT", 4) == 0) return at;
            at += length + 12;
        }
        return std::size_t(0);
    }();
    ASSERT_NE(idat, 0u);

    auto flipped = good;
    flipped[idat + 9] ^= 0x40;  // one byte of the stream, its CRC now wrong
    auto cut = good;
    cut.resize(idat + 6);
    auto no_end = good;
    no_end.resize(good.size() - 12);
    for (const auto* damaged : {&flipped, &cut, &no_end}) {
        BgraPicture out;
        EXPECT_FALSE(decode_plain_png(*damaged, out));
        EXPECT_FALSE(decode_png_premultiplied(*damaged));
    }

    // A colour key: black is transparent. libpng's decode makes it alpha 0.
    auto keyed = picture(w, h, true);
    std::memset(keyed.data(), 0, 3);
    const auto png = encode(keyed, w, h, {PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, PNG_INTERLACE_NONE, true});
    BgraPicture out;
    EXPECT_FALSE(decode_plain_png(png, out));
    const auto decoded = decode_png_premultiplied(png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixels[3], 0);
}

}  // namespace
}  // namespace tavik::html_engine
