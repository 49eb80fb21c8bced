#include "tavik-html-engine/paint.hpp"

#include <png.h>

#include <cstring>

#include <gtest/gtest.h>

#include "tavik-html-engine/state.hpp"

namespace tavik::html_engine {
namespace {

// A BGRA buffer as the engine paints a composition of cw × ch CSS pixels at
// `scale`: the picture in a dull blue, the strip below it with `id`.
struct Painted {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t(y) * width + x) * 4; }
    void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> bgra) {
        for (std::uint32_t y = y0; y < y0 + h && y < height; ++y) {
            for (std::uint32_t x = x0; x < x0 + w && x < width; ++x) std::memcpy(at(x, y), bgra.data(), 4);
        }
    }
};

constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 255};
constexpr std::array<std::uint8_t, 4> kBlack{0, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> kGrey{128, 128, 128, 255};

Painted painted(std::uint32_t cw, std::uint32_t ch, std::uint32_t scale, std::uint32_t id) {
    Painted out;
    out.width = cw * scale;
    out.height = (ch + 8) * scale;
    out.pixels.assign(std::size_t(out.width) * out.height * 4, 0);
    out.fill(0, 0, out.width, ch * scale, {200, 40, 10, 255});
    const std::uint32_t cell = 8 * scale;
    for (std::uint32_t i = 0; i < 24; ++i) {
        out.fill(i * cell, ch * scale, cell, cell, ((id >> i) & 1) != 0 ? kWhite : kBlack);
    }
    return out;
}

std::optional<StripRead> read(const Painted& p, std::uint32_t cw, std::uint32_t ch) {
    return read_strip(p.pixels, p.width, p.height, cw, ch);
}

TEST(RequestStrip, ReadsTheIdOfEveryCell) {
    struct Case {
        std::uint32_t id;
        std::uint32_t scale;
    };
    for (const Case c : {Case{1, 1}, Case{16'777'215, 1}, Case{0xA5A5A5, 2}, Case{2, 3}}) {
        const auto buffer = painted(200, 100, c.scale, c.id);
        const auto strip = read(buffer, 200, 100);
        ASSERT_TRUE(strip) << c.id;
        EXPECT_EQ(strip->id, c.id);
        EXPECT_EQ(strip->picture_rows, 100 * c.scale);
    }
    // Id 1 lights only the first cell.
    auto one = painted(200, 100, 1, 1);
    EXPECT_EQ(one.at(4, 104)[2], 255);
    EXPECT_EQ(one.at(12, 104)[2], 0);
}

TEST(RequestStrip, SamplesTheCellCentresAtTheDeviceScale) {
    // At scale 2 and height 300 the strip is read at y = 608, x = 8 + 16 i:
    // only those pixels carry the id, the rest of the strip is grey.
    Painted p = painted(300, 300, 2, 0);
    p.fill(0, 600, p.width, 16, kGrey);
    const std::uint32_t id = 0x800001 | 0x000F00;
    for (std::uint32_t i = 0; i < 24; ++i) std::memcpy(p.at(8 + 16 * i, 608), ((id >> i) & 1) ? kWhite.data() : kBlack.data(), 4);
    const auto strip = read(p, 300, 300);
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->id, id);
    EXPECT_EQ(strip->picture_rows, 600u);
}

TEST(RequestStrip, RefusesStripsThatDoNotDecode) {
    struct Case {
        std::string name;
        std::function<void(Painted&)> spoil;
        std::uint32_t composition_width = 200;
    };
    const std::vector<Case> cases = {
        {"a grey cell", [](Painted& p) { p.fill(8 * 5, 100, 8, 8, kGrey); }},
        {"a half-transparent cell", [](Painted& p) { p.fill(0, 100, 8, 8, {255, 255, 255, 128}); }},
        {"a transparent strip", [](Painted& p) { p.fill(0, 100, 192, 8, {0, 0, 0, 0}); }},
        {"a buffer without the strip rows", [](Painted& p) { p.height = 104; p.pixels.resize(std::size_t(p.width) * 104 * 4); }},
        // 64 CSS pixels hold 8 of the 24 cells: the rest would be read from the next row.
        {"a composition narrower than the strip", [](Painted&) {}, 64},
    };
    for (const auto& c : cases) {
        Painted p = painted(c.composition_width, 100, 1, 0xFFFFFF);
        c.spoil(p);
        EXPECT_FALSE(read(p, c.composition_width, 100)) << c.name;
    }
}

TEST(RequestStrip, OnlyThePendingRequestsPaintIsPublished) {
    Composition::Shared shared(200, 100, false, 1.0, nullptr);
    const auto publish = [&](std::uint32_t id) {
        auto p = painted(200, 100, 1, id);
        return copy_requested_frame(shared, p.pixels, p.width, p.height);
    };
    EXPECT_FALSE(publish(5));  // nothing pending
    shared.state.frame_pending = true;
    shared.state.frame_id = 5;
    shared.state.frame_time = 1.25;
    EXPECT_FALSE(publish(4));  // a superseded request's paint
    EXPECT_FALSE(shared.state.painted);
    EXPECT_TRUE(publish(5));
    ASSERT_TRUE(shared.state.painted);
    EXPECT_FALSE(shared.state.frame_pending);
    const PaintedFrame& frame = *shared.state.painted;
    EXPECT_EQ(frame.id, 5u);
    EXPECT_EQ(frame.time, 1.25);
    EXPECT_EQ(frame.width, 200u);
    EXPECT_EQ(frame.height, 100u);  // the strip is cut away
    ASSERT_TRUE(frame.pixels);
    EXPECT_EQ(frame.pixels->size(), 200u * 100 * 4);
    EXPECT_EQ((*frame.pixels)[0], 200);
    EXPECT_FALSE(publish(5));  // answered already

    shared.state.frame_pending = true;
    shared.state.closed = true;
    EXPECT_FALSE(publish(5));
}

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

TEST(CaptureDecode, GivesPremultipliedBgra) {
    // Straight RGBA: opaque orange, half-transparent red, transparent white.
    const std::vector<std::uint8_t> rgba = {255, 128, 0, 255, 255, 0, 0, 128, 255, 255, 255, 0};
    const auto picture = decode_png_premultiplied(encode_png(rgba, 3, 1));
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, 3u);
    EXPECT_EQ(picture->height, 1u);
    EXPECT_EQ(picture->pixels, (std::vector<std::uint8_t>{0, 128, 255, 255, 0, 0, 128, 128, 0, 0, 0, 0}));

    const std::vector<std::uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(decode_png_premultiplied(junk));
}

TEST(CaptureDecode, ReadsTheBrowsersBase64) {
    using Bytes = std::optional<std::vector<std::uint8_t>>;
    const auto bytes = [](std::string_view text) { return Bytes(std::vector<std::uint8_t>(text.begin(), text.end())); };
    struct Case {
        std::string_view text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"", bytes("")},
        {"TWFu", bytes("Man")},
        {"TWE=", bytes("Ma")},
        {"TQ==", bytes("M")},
        {"TWFuTWFu/+8=", Bytes(std::vector<std::uint8_t>{'M', 'a', 'n', 'M', 'a', 'n', 0xFF, 0xEF})},
        {"TWF", std::nullopt},
        {"T===", std::nullopt},
        {"TW-u", std::nullopt},
        {"TWFu\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_capture_base64(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace tavik::html_engine
